/*
 * Adapts a stream channel to the interface a server connection expects. Calls go straight down to
 * the channel, while its events come back up through handlers that raise the matching event on the
 * link. Link is the one place that builds the object, and Create goes through it too, so no link
 * is handed out unsubscribed.
 */
#include "netclient/connection/stream_channel_link.h"

#include <utility>

namespace tarvex::netclient {

std::shared_ptr<ConnectionChannel> StreamChannelLink::Create(const ConnectionChannelParameters& parameters) {
  return Link(std::make_shared<StreamChannel>(parameters.Accepting, parameters.Alternate, parameters.Context,
                                              parameters.Authenticator, parameters.Parameter, parameters.Object));
}

std::shared_ptr<StreamChannelLink> StreamChannelLink::Link(std::shared_ptr<StreamChannel> channel) {
  auto link = std::shared_ptr<StreamChannelLink>(new StreamChannelLink(std::move(channel)));
  // Kept out of the constructor: weak_from_this is empty until a shared_ptr owns the object, and
  // the handlers would then drop every event.
  link->Subscribe();
  return link;
}

void StreamChannelLink::Subscribe() {
  // The channel may outlive the link (its session holds it): the handlers hold the link weakly.
  std::weak_ptr<StreamChannelLink> weak = weak_from_this();
  closed_ = channel_->Event01.Subscribe([weak](StreamChannel&) {
    // The locked pointer keeps the link alive until Raise returns, even if a subscriber releases
    // the last other owner.
    if (auto self = weak.lock()) self->Event01.Raise(*self);
  });
  outgoingClosed_ = channel_->Event02.Subscribe([weak](StreamChannel&) {
    if (auto self = weak.lock()) self->Event02.Raise(*self);
  });
  accepted_ = channel_->Event03.Subscribe([weak](StreamChannel&) {
    if (auto self = weak.lock()) self->Event03.Raise(*self);
  });
  failed_ = channel_->Event04.Subscribe([weak](StreamChannel&, const ChannelFailureEventArgs& args) {
    if (auto self = weak.lock()) self->Event04.Raise(*self, ChannelFailureReport{args.Name, args.Properties, args.Code});
  });
  peerError_ = channel_->Event05.Subscribe([weak](StreamChannel&, const ChannelErrorEventArgs& args) {
    if (auto self = weak.lock()) self->Event05.Raise(*self, args.Error);
  });
}

StreamChannelLink::~StreamChannelLink() {
  // channel_ is still valid here, since members are destroyed only after the destructor body.
  channel_->Event01.Unsubscribe(closed_);
  channel_->Event02.Unsubscribe(outgoingClosed_);
  channel_->Event03.Unsubscribe(accepted_);
  channel_->Event04.Unsubscribe(failed_);
  channel_->Event05.Unsubscribe(peerError_);
}

void StreamChannelLink::SetTransport(std::shared_ptr<transport::Transport> transport) {
  channel_->SetTransport(std::move(transport));
}

void StreamChannelLink::SetCredentials(std::string userName, std::string password) {
  channel_->SetUserName(std::move(userName));
  channel_->SetPassword(std::move(password));
}

void StreamChannelLink::RequestStop() {
  channel_->RequestStop();
}

}  // namespace tarvex::netclient
