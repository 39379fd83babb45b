#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/common/shared_task.h"
#include "foundation/config/guid.h"
#include "foundation/logging/log_source.h"
#include "messaging/server/session_connection.h"
#include "netclient/connection/session_manager.h"

namespace tarvex::messaging {

// The SessionConnection of one netclient::SessionManager: the message server's two streams are the session
// manager's inbound reader and outbound writer, and its twelve events are relayed from the session manager's:
//
//   DetachRequested(0) <- Event24 (the peer ended our inbound channel)
//   Closed(code)       <- Event07 (the connection closed; its code is the session's end cause)
//   Failed(error)      <- Event05        StatusChanged(status) <- Event01     Faulted(error) <- Event06
//   SessionReady()     <- Event04 (established)
//   ValueReceived(v)   <- Event02 (the peer's typed record 0x40 on its channel carries the permission value;
//                                 the greeting, on channel 0, is not relayed)
//   Notice()           <- Event08        InboundOpened() <- Event11 (a new inbound reader is in place)
//   Lost(cause)        <- Event12 (the protocol session ended; the record's value is the cause)
//   ForwardA(pair)     <- Event22        ForwardB(value16) <- Event23
//
// The calls by role: StartData starts the session's outgoing data (the remote channel's announcement, then
// the pump); Close(cause) closes abortively; Release(0) lets go (a graceful close while the session is open);
// Reset readies fresh outbound streams for the next session; ReleaseInbound and CompleteOutbound are the
// session manager's own; ApplySettings and Connect reach its property setters and its Connect.
//
// ParameterSent answers whether the last establishment sent the channel parameter: the session manager clears
// its own flag when the session ends, before it reports the close, and the message server asks at the close.
//
// Lifetime: create with Create or CreateOutgoing. The relays hold this object weakly; Detach (also run by the
// destructor) removes every subscription from the session manager. The session manager stays referenced.
class SessionManagerConnection final : public SessionConnection,
                                       public std::enable_shared_from_this<SessionManagerConnection> {
 public:
  // Follows a session manager made elsewhere (an accepted session, or one a test or a connector made).
  static std::shared_ptr<SessionManagerConnection> Create(std::shared_ptr<netclient::SessionManager> manager);
  // A new outgoing session manager with the message server's flags and identity; its channel handler comes
  // from the session manager's factory.
  static std::shared_ptr<SessionManagerConnection> CreateOutgoing(bool sendParameterOnEstablish,
                                                                  bool endReleasesStreams,
                                                                  std::optional<foundation::Guid> connectionId);
  ~SessionManagerConnection() override;
  SessionManagerConnection(const SessionManagerConnection&) = delete;
  SessionManagerConnection& operator=(const SessionManagerConnection&) = delete;

  // Removes every subscription from the session manager; later events reach nobody. Idempotent.
  void Detach();

  const std::shared_ptr<netclient::SessionManager>& Manager() const { return manager_; }
  // The task of the last Connect; invalid before it.
  foundation::SharedTask<void> ConnectTask() const;
  // The cause of the last Close, 0 before one.
  int32_t LastCloseCause() const { return lastCloseCause_.load(); }

  std::shared_ptr<foundation::ByteStream> InboundReader() override;
  std::shared_ptr<foundation::ByteStream> OutboundWriter() override;
  int32_t AttachValue() const override;
  bool ParameterSent() const override;
  bool IsEstablished() const override;
  std::string DescriptorText() const override;
  std::optional<std::string> SecondaryName() const override;

  void StartData() override;
  void Close(int32_t cause) override;
  void Release(int32_t value) override;
  void Reset() override;
  void ReleaseInbound() override;
  void CompleteOutbound() override;

  void ApplySettings(const SessionConnectionSettings& settings) override;
  int32_t Connect(const SessionConnectRequest& request) override;

 private:
  explicit SessionManagerConnection(std::shared_ptr<netclient::SessionManager> manager);
  void Subscribe();

  foundation::LogSource log_;
  std::shared_ptr<netclient::SessionManager> manager_;
  std::atomic<bool> parameterSentAtReady_{false};
  std::atomic<int32_t> lastCloseCause_{0};

  mutable std::mutex mutex_;  // guards the two members below
  std::vector<std::function<void()>> unsubscribers_;
  foundation::SharedTask<void> connectTask_;
};

}  // namespace tarvex::messaging
