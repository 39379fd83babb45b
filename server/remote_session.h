#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/common/time_value.h"
#include "foundation/config/guid.h"
#include "foundation/errors/value_record.h"
#include "foundation/logging/log_source.h"
#include "messaging/server/message_server.h"

namespace tarvex::server {

// What the connection layer knows of a session's peer: the first text, the peer name, and the peer
// information record (a first value, the endpoint text, a third and a fourth value, the tables record, a
// byte). Any of it may be missing; a missing text reads as empty.
struct PeerDetails {
  // The transport scheme of the session's connection ("tcp", "tls", ...): a connection to the same peer is
  // opened with it.
  std::string Scheme;
  std::string FirstText;
  std::string PeerName;
  std::string Value1;
  std::string Endpoint;
  std::string Value3;
  std::any Value4;
  std::optional<foundation::ValueRecord> Tables;
  uint8_t Flag = 0;
};

// The host side of one connection at the message level: a message session whose remote calls (group 2) go
// to SessionStatus's call dispatcher and whose row queries (group 1) go to its provider registry. When the
// session comes up it captures the peer's details; call 14 reports the session started, calls 9 and 20 its
// activity; each of these and the close are reported to the current session provider.
//
// Threads: the details and activity fields are written on the receive loop and read by the provider and the
// peer register on theirs, so texts sit under a mutex and the numbers and flags are atomics. The close is
// handled once, whichever thread sees it first.
class RemoteSession : public messaging::MessageServer, public std::enable_shared_from_this<RemoteSession> {
 public:
  // The cause of a refused session.
  static constexpr int32_t kRejectCause = static_cast<int32_t>(0xC004C005u);
  // Where the protocol information comes from; none when the connection has none.
  using DetailsSource = std::function<std::optional<PeerDetails>()>;

  RemoteSession();
  ~RemoteSession() override;

  static std::shared_ptr<RemoteSession> Create();

  // Set by the connection layer before the session starts; without it the details are read from the
  // connection's secondary name alone.
  void SetDetailsSource(DetailsSource source);

  foundation::Guid SessionId() const;
  void SetSessionId(const foundation::Guid& id);
  bool IsActive() const { return active_.load(); }
  bool IsUpdated() const { return updated_.load(); }
  int32_t StateValue() const { return stateValue_.load(); }
  int32_t ActivityCount() const { return activityCount_.load(); }

  std::string PeerName() const;
  std::string PeerText() const;
  std::string DetailText1() const;
  std::string DetailText2() const;
  std::string Endpoint() const;
  std::string Scheme() const;
  std::string ClientText() const;
  std::any DetailRef1() const;
  std::optional<foundation::ValueRecord> DetailRef2() const;
  uint8_t DetailFlag() const { return detailFlag_.load(); }
  foundation::TimeValue CaptureTime() const;

  // Copies the peer's details; a connection without protocol information gives empty texts.
  void CaptureDetails();
  void Reject();
  void SetClientText(std::string text);
  // The attributes (text values of the property bag) of a session that serves an entry's own settings profile:
  // the profile name under the settings stores' profile key, the profile's identity (its text form) and number
  // under the two keys below, and session mode 5 under the status rows' mode key.
  static constexpr std::string_view kIdentityIdKey = "IdentityId";
  static constexpr std::string_view kIdentityNumberKey = "IdentityNumber";
  void SetProfileAttributes(const std::string& profile, const foundation::Guid& identityId,
                            const std::string& identityNumber);
  // A text attribute; none when absent or not a text.
  std::optional<std::string> Attribute(std::string_view key) const;
  void MarkActive();
  void UpdateState(bool active, int32_t value, int32_t state);
  void NotifyStarted();
  // The session ended with the reason; effective once.
  void OnClosed(int32_t reason);

 protected:
  void OnStart() override;
  void OnDetaching() override;
  void OnClosing(int32_t code) override;
  void OnConnectionEnded(int32_t reason) override;

 private:
  std::optional<std::string> ProfileName() const;

  foundation::LogSource log_;
  mutable std::mutex mutex_;   // guards the texts, the records, the id and the capture time
  DetailsSource source_;        // guarded by mutex_
  std::any detailRef1_;         // guarded by mutex_
  std::optional<foundation::ValueRecord> detailRef2_;  // guarded by mutex_
  std::string detailText2_;     // guarded by mutex_
  std::string peerText_;        // guarded by mutex_
  std::string detailText1_;     // guarded by mutex_
  std::string endpoint_;        // guarded by mutex_
  std::string scheme_;          // guarded by mutex_
  std::string clientText_;      // guarded by mutex_
  std::string peerName_;        // guarded by mutex_
  foundation::Guid sessionId_;  // guarded by mutex_
  foundation::TimeValue captureTime_;  // guarded by mutex_
  std::atomic<int32_t> activityCount_{0};
  std::atomic<int32_t> stateValue_{0};
  std::atomic<bool> updated_{false};
  std::atomic<int32_t> capturedFlag_{0};
  std::atomic<int32_t> closedFlag_{0};
  std::atomic<uint8_t> detailFlag_{0};
  std::atomic<bool> active_{false};
};

}  // namespace tarvex::server
