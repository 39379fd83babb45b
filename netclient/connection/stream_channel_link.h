#pragma once

#include <memory>

#include "foundation/common/event.h"
#include "netclient/connection/connection_channel.h"
#include "netclient/protocol/stream_channel.h"

namespace tarvex::netclient {

// The stream channel as a server connection's channel: the connection's calls go to the channel, and the
// channel's five events are raised again as this object's, with their arguments in the connection's terms.
// The link removes its subscriptions when it is destroyed; the channel itself lives on with its session.
class StreamChannelLink final : public ConnectionChannel, public std::enable_shared_from_this<StreamChannelLink> {
 public:
  // A new stream channel made from the parameters, linked. The default channel factory of a connection.
  static std::shared_ptr<ConnectionChannel> Create(const ConnectionChannelParameters& parameters);
  // Links an existing channel.
  static std::shared_ptr<StreamChannelLink> Link(std::shared_ptr<StreamChannel> channel);
  ~StreamChannelLink() override;

  std::shared_ptr<PrimaryChannelHandler> AsPrimaryHandler() override { return channel_; }
  std::shared_ptr<SecondaryChannelHandler> AsSecondaryHandler() override { return channel_; }
  void SetTransport(std::shared_ptr<transport::Transport> transport) override;
  void SetCredentials(std::string userName, std::string password) override;
  void RequestStop() override;

  const std::shared_ptr<StreamChannel>& Channel() const { return channel_; }

 private:
  explicit StreamChannelLink(std::shared_ptr<StreamChannel> channel) : channel_(std::move(channel)) {}
  void Subscribe();

  std::shared_ptr<StreamChannel> channel_;
  foundation::EventToken closed_, outgoingClosed_, accepted_, failed_, peerError_;
};

}  // namespace tarvex::netclient
