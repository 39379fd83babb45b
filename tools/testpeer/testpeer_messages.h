#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/common/shared_task.h"
#include "messaging/server/message_server.h"
#include "messaging/server/session_connection.h"
#include "netclient/common/blocking_byte_ring.h"
#include "netclient/protocol/protocol_session.h"

namespace tarvex::tools {

// The peer's side of one connection at the message level: the host's compressed stream on the channel it
// sends on is the inbound stream, and what the peer writes goes compressed to the host on the channel the
// host receives on (announced and opened for compressed data before the first byte, as the host's own pump
// does). Open raises the session-ready events once; Ended raises the close once.
class PeerMessageLink final : public messaging::SessionConnection,
                              public std::enable_shared_from_this<PeerMessageLink> {
 public:
  PeerMessageLink(std::weak_ptr<netclient::ProtocolSession> session, uint8_t backChannel,
                  std::shared_ptr<netclient::BlockingByteRing> inbound);
  ~PeerMessageLink() override;

  // Starts the outgoing channel and reports the session ready.
  void Open();
  // The protocol session ended with the cause: the message session ends with it.
  void Ended(int32_t cause);

  std::shared_ptr<foundation::ByteStream> InboundReader() override;
  std::shared_ptr<foundation::ByteStream> OutboundWriter() override;
  int32_t AttachValue() const override { return 0; }
  bool ParameterSent() const override { return false; }
  bool IsEstablished() const override { return established_.load(); }
  std::string DescriptorText() const override { return "test peer link"; }

  void StartData() override {}
  void Close(int32_t cause) override;
  void Release(int32_t value) override;
  void Reset() override {}
  void ReleaseInbound() override;
  void CompleteOutbound() override;
  void ApplySettings(const messaging::SessionConnectionSettings&) override {}
  int32_t Connect(const messaging::SessionConnectRequest&) override { return static_cast<int32_t>(0x80004001u); }

 private:
  void CloseSession();

  std::weak_ptr<netclient::ProtocolSession> session_;
  const uint8_t back_;
  std::shared_ptr<netclient::BlockingByteRing> inboundRing_;
  std::shared_ptr<foundation::ByteStream> inbound_;
  std::shared_ptr<netclient::BlockingByteRing> outboundRing_;
  std::shared_ptr<foundation::ByteStream> outbound_;
  std::atomic<bool> established_{false};
  std::atomic<bool> opened_{false};
  std::atomic<bool> ended_{false};
  std::optional<foundation::SharedTask<void>> pump_;  // set once by Open
};

// What the peer does on its message session once the host's session is up: the session-started report
// (remote call 14) after a delay or never, then optionally an extra connection asked for (remote call 13) and
// its close (remote call 3), and the end of the connection (after reporting the session inactive with remote call 20, when asked). Each
// answer is printed as "call N answered 0xXXXXXXXX". The calls run on a thread of their own (the blocking
// calls must not run on the task pool); Stop ends it.
class PeerMessageSession {
 public:
  struct Plan {
    bool Report = true;
    uint32_t ReportDelayMs = 0;
    bool DropAfterReport = false;
    // End the connection before the report instead of making it.
    bool DropBeforeReport = false;
    bool EndInactive = false;
    std::string RequestKind;
    bool CloseRequest = false;
  };
  using Print = std::function<void(const std::string& line)>;

  PeerMessageSession(std::shared_ptr<netclient::ProtocolSession> session, uint8_t backChannel,
                     std::shared_ptr<netclient::BlockingByteRing> inbound, Plan plan, Print print);
  ~PeerMessageSession();
  PeerMessageSession(const PeerMessageSession&) = delete;
  PeerMessageSession& operator=(const PeerMessageSession&) = delete;

  // Attaches the message server and runs the plan.
  void Start();
  // The protocol session ended.
  void Ended(int32_t cause);
  // Ends the plan's thread and lets go of the session.
  void Stop();

  // The peer id that remote call 13 carries.
  static constexpr int64_t kPeerId = 0x7E57;

 private:
  void Run();
  // Waits the delay; false when stopped first.
  bool Pause(std::chrono::milliseconds delay);

  std::weak_ptr<netclient::ProtocolSession> session_;
  std::shared_ptr<PeerMessageLink> link_;
  std::shared_ptr<messaging::MessageServer> server_;
  const Plan plan_;
  Print print_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread runner_;
};

}  // namespace tarvex::tools
