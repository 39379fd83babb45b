#pragma once

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "foundation/common/event.h"
#include "netclient/protocol/channel_handler.h"
#include "netclient/protocol/connection_options.h"
#include "netclient/protocol/primary_channel_handler.h"
#include "netclient/protocol/secondary_channel_handler.h"
#include "transport/common/transport.h"

namespace tarvex::netclient {

// The stream channel's failure report: the peer's name, its named properties and the failure code.
struct ChannelFailureReport {
  std::string Name;
  std::any Properties;
  int32_t Code = 0;
};

// What a server connection asks of the channel that carries a connection's authentication exchange (channel
// 16, the stream channel): registration with the protocol session under both handler interfaces, the
// transport and credentials it needs, the stop request once the session is ready, and its five events.
//
// Event01: the channel closed. Event02: its outgoing side closed. Event03: the authentication succeeded.
// Event04: a failure report. Event05: the peer reported an error (the exception). Raised on the channel's
// own tasks; the connection handles them on whatever thread they come.
class ConnectionChannel {
 public:
  virtual ~ConnectionChannel() = default;

  virtual std::shared_ptr<PrimaryChannelHandler> AsPrimaryHandler() = 0;
  virtual std::shared_ptr<SecondaryChannelHandler> AsSecondaryHandler() = 0;
  // The alternate outbound open hands the connection's transport over.
  virtual void SetTransport(std::shared_ptr<transport::Transport> transport) = 0;
  // The account of the login; the password is the caller's secret and never logged.
  virtual void SetCredentials(std::string userName, std::string password) = 0;
  // The protocol session is ready: the channel starts its authentication exchange.
  virtual void RequestStop() = 0;

  foundation::Event<ConnectionChannel&> Event01;
  foundation::Event<ConnectionChannel&> Event02;
  foundation::Event<ConnectionChannel&> Event03;
  foundation::Event<ConnectionChannel&, const ChannelFailureReport&> Event04;
  foundation::Event<ConnectionChannel&, const std::exception_ptr&> Event05;
};

// What a new channel is made from, in the order the channel takes them.
struct ConnectionChannelParameters {
  uint8_t Accepting = 0;
  uint8_t Alternate = 0;
  std::shared_ptr<ConnectionOptions> Context;
  std::shared_ptr<ChannelHandler> Authenticator;
  uint16_t Parameter = 0;
  std::string Object;
};

using ConnectionChannelFactory =
    std::function<std::shared_ptr<ConnectionChannel>(const ConnectionChannelParameters&)>;

}  // namespace tarvex::netclient
