#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>

#include "messaging/server/message_interfaces.h"

namespace tarvex::messaging {

class ClipboardChannel;

// Answers the clipboard remote calls of a ClipboardChannel (registered for group 2 in the service's call
// handler table). Runs on the receive loop; capturing and taking a clipboard run as background work on the
// task pool, and each piece of background work answers its own request's sequence.
//
// Permissions: an accepted channel checks them; a channel that connected out does not. While the peer's
// permission value has not arrived every permission is refused. Flag 0x40 allows method 1, flag 0x80
// method 2; a refusal is answered 0x80070005.
class ClipboardRequestHandler : public IMessageHandler {
 public:
  static constexpr int32_t kRequestPermission = 0x40;
  static constexpr int32_t kPublishPermission = 0x80;

  // Always 0; the answer to the peer is a separate Completion.
  asio::awaitable<int32_t> HandleAsync(const Message& request, IMessageSink& sink) override;

  // Whether the channel checks permissions, and the flags it grants (0 until the value arrived).
  static bool ChecksPermissions(const ClipboardChannel& channel);
  static int32_t GrantedFlags(const ClipboardChannel& channel);
};

}  // namespace tarvex::messaging
