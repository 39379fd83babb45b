#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "foundation/common/byte_stream.h"
#include "foundation/common/event.h"

namespace tarvex::messaging {

// What MessageServer::Connect hands a new outgoing connection, in the session layer's order.
struct SessionConnectRequest {
  std::string Scheme;
  int32_t Port = 0;
  std::string RoleName;
  std::string Address;
  uint16_t GreetingCode = 0;
  std::string GreetingText;
  std::string Account;
  std::string Secret;  // never logged
  uint8_t LocalChannel = 0;
  uint8_t RemoteChannel = 0;
  int32_t ChannelParameter = 0;
};

// The server's settings that Connect copies into a new connection before it connects.
struct SessionConnectionSettings {
  bool TransportFlag = false;
  std::any ProtocolOptionA;
  std::string RequestText;  // empty: none is stored
  std::any ProtocolOptionB;
  std::any ConnectionSetting;  // empty: not handed over
};

// One connection of the session layer as a message session sees it: two byte streams (the session's inbound
// reader and outbound writer), the calls the server makes by role, and the twelve events it follows. The
// session manager implements it; tests implement it over in-memory or socket streams.
//
// Events may be raised on any thread, never while the connection holds a lock that its calls take. Raising an
// event whose handler list is empty does nothing.
class SessionConnection {
 public:
  virtual ~SessionConnection() = default;

  // The events (subscribed by MessageServer::Attach; Connect leaves out the three marked "attach only").
  foundation::Event<int32_t> DetachRequested;             // the connection asks the server to let go (attach only)
  foundation::Event<int32_t> Closed;                      // closed; the close reason (the session's end cause)
  foundation::Event<std::exception_ptr> Failed;           // the connection failed
  foundation::Event<int32_t> StatusChanged;               // a connection status
  foundation::Event<std::exception_ptr> Faulted;          // a later failure of the established connection
  foundation::Event<> SessionReady;                       // the session is established (again)
  foundation::Event<int32_t> ValueReceived;               // the peer's permission value
  foundation::Event<> Notice;                             // traced only
  foundation::Event<> InboundOpened;                      // a new inbound reader is in place
  foundation::Event<int32_t> Lost;                        // the connection was lost; a reconnect may follow
  foundation::Event<std::any> ForwardA;                   // passed to the server's first forward hook (attach only)
  foundation::Event<std::array<uint8_t, 16>> ForwardB;    // passed to the second forward hook (attach only)

  // The current inbound reader and outbound writer; none while the session has none.
  virtual std::shared_ptr<foundation::ByteStream> InboundReader() = 0;
  virtual std::shared_ptr<foundation::ByteStream> OutboundWriter() = 0;
  // The session descriptor's attach value (0 without a descriptor); it selects the frame form.
  virtual int32_t AttachValue() const = 0;
  // The channel parameter went out at establishment.
  virtual bool ParameterSent() const = 0;
  // The session is established now (a released inbound reader is then being replaced, not ended).
  virtual bool IsEstablished() const = 0;
  // Address, scheme and role name, for trace lines.
  virtual std::string DescriptorText() const = 0;
  // The session descriptor's secondary name (the peer's own name for itself), or none.
  virtual std::optional<std::string> SecondaryName() const { return std::nullopt; }

  // The session is ready on this side: start this end's outgoing data.
  virtual void StartData() = 0;
  // Ends the connection with a cause code.
  virtual void Close(int32_t cause) = 0;
  // The server lets go of the connection (always called with 0).
  virtual void Release(int32_t value) = 0;
  // Resets the connection for a reconnect.
  virtual void Reset() = 0;
  // The two calls of a lost connection: wake the reader of the inbound ring and complete the outbound ring.
  virtual void ReleaseInbound() = 0;
  virtual void CompleteOutbound() = 0;

  // Outgoing connections only.
  virtual void ApplySettings(const SessionConnectionSettings& settings) = 0;
  virtual int32_t Connect(const SessionConnectRequest& request) = 0;
};

}  // namespace tarvex::messaging
