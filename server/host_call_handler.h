#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/config/guid.h"
#include "foundation/errors/value_record.h"
#include "foundation/logging/log_source.h"
#include "foundation/shared/host_port.h"
#include "messaging/server/connection_description.h"
#include "messaging/server/message_interfaces.h"
#include "netclient/connection/connection_service.h"

namespace tarvex::messaging {
class CallDispatcher;
class MessageServer;
}  // namespace tarvex::messaging

namespace tarvex::server {

// The values with which a kind of additional connection is opened.
struct ChannelProfile {
  std::string_view Tag;
  uint8_t Value1 = 0;
  uint8_t Value2 = 0;
  uint16_t Value3 = 0;
  bool Flag1 = false;
  bool Flag2 = false;
};

// What ExecuteCall hands to the connection service, in Connect's order.
struct ExtraConnectValues {
  std::string Host;
  int32_t Port = 0;
  std::string Tag;
  std::string Address;
  std::string WaiterKey;
  std::string PeerId;
  uint8_t Value1 = 0;
  uint8_t Value2 = 0;
  uint16_t Value3 = 0;
  std::shared_ptr<netclient::ConnectionOptions> Facade;
  std::optional<foundation::ValueRecord> Record;
  bool Flag1 = false;
  bool Flag2 = false;
  std::optional<foundation::Guid> Identity;
  std::string IdentityNumber;
};

// The server side of the host's remote-call interface (service group 2). Dispatch reads a call message,
// switches on its method number and answers with Completions carrying the request's sequence number:
//   1, 11 trace only -> 0; 3 -> 0 at once, then 0 or 0x8A0D0308 after closing the profile's attached
//   connection; 5 -> a reply with the identity text; 8 client text; 9 mark active; 10 provider notice 40;
//   12 connection result report; 13 ExecuteCall -> its result; 14 session started; 15, 16 -> 0 at once, then
//   0 or 0x8A0D0308 after the request on the profile's attached connection; 18 ExecuteCall -> a reply whose
//   result and one Int32 output are its result; 20 state update; 21 peer value; other methods 0x80004001.
// A missing or mistyped argument throws messaging::MessageFormatError and a method that needs a remote
// session throws std::bad_cast on another session: nothing is sent, the message server answers the failure.
//
// Threads: Dispatch runs on the receiving session's receive loop; ExecuteCall awaits its new connection there
// (never blocking a task-pool thread). The handler holds no state besides its settings.
class HostCallHandler : public messaging::IMessageHandler {
 public:
  static constexpr uint32_t kServiceGroup = 2;
  static constexpr std::chrono::milliseconds kDefaultConnectWait{30000};
  static constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);
  static constexpr int32_t kNoMatch = static_cast<int32_t>(0x8A0D0308u);
  static constexpr int32_t kCloseCode = static_cast<int32_t>(0x8A0D0302u);
  static constexpr int32_t kKindRefused = static_cast<int32_t>(0xC004C015u);
  static constexpr int32_t kNotConfirmed = static_cast<int32_t>(0x8A0C1019u);
  static constexpr int32_t kNoEntry = static_cast<int32_t>(0x8A0F0102u);
  // The identity text of call 5: prefix, the installation GUID, suffix.
  static constexpr std::string_view kIdentityPrefix = "{host:";
  static constexpr std::string_view kIdentitySuffix = "}";

  using ConnectFunction = std::function<void(const ExtraConnectValues&)>;
  // The connection test of call 12 (host and port, the second text, the calling session); its result is the
  // answer. DefaultReportFunction (the one in place from the start) runs a ConnectionResultReporter for the
  // calling remote session; set none and the call answers 0x80004001.
  using ReportFunction =
      std::function<asio::awaitable<int32_t>(foundation::HostPort, std::string, messaging::MessageServer&)>;

  HostCallHandler();

  // Registers a new handler with the dispatcher for group 2.
  static std::shared_ptr<HostCallHandler> Register(messaging::CallDispatcher& dispatcher);

  // The kind names of the table, exact names to profiles.
  static const std::map<std::string, ChannelProfile, std::less<>>& CallNames();

  // The longest ExecuteCall waits for its connection (30 s by default).
  void SetConnectWait(std::chrono::milliseconds wait) { connectWait_ = wait; }
  // Where ExecuteCall starts its connection; the connection service by default.
  void SetConnectFunction(ConnectFunction connect) { connect_ = std::move(connect); }
  static void SetReportFunction(ReportFunction report);
  static ReportFunction DefaultReportFunction();

  asio::awaitable<int32_t> HandleAsync(const messaging::Message& request, messaging::IMessageSink& sink) override;

  // Always 0; answers go to sink. session is the message session that received the call (may be null).
  asio::awaitable<int32_t> Dispatch(const messaging::Message& message, messaging::IMessageSink& sink,
                                    messaging::MessageServer* session);

  // Opens an additional connection of the named kind for the session's entry and waits for it to arrive:
  // 0 when it did in time, 0x8A0C1019 when not, 0xC004C015 for a kind that is unknown or not enabled by the
  // capability word, 0x8A0F0102 when no host entry has the description's key.
  asio::awaitable<int32_t> ExecuteCall(int64_t peerId, std::string kindName,
                                       messaging::ConnectionDescription description);

  // What a session reports of its connection: for a remote session the peer's endpoint as server and port,
  // its address as second text, the entry key of its route text and its tables record; empty otherwise.
  static messaging::ConnectionDescription Describe(const messaging::MessageServer* session);
  // The 64-bit key of a session id: the two little-endian halves combined by exclusive or.
  static int64_t SessionKey(const foundation::Guid& id);
  // The fixed text form of a peer id.
  static std::string FormatPeerId(int64_t peerId);

 private:
  foundation::LogSource log_;
  std::chrono::milliseconds connectWait_ = kDefaultConnectWait;
  ConnectFunction connect_;
};

}  // namespace tarvex::server
