#pragma once

#include <memory>

#include "messaging/server/message_listener.h"

namespace tarvex::messaging {

class ClipboardService;

// The listener for clipboard connections: every connection it accepts becomes a ClipboardChannel of its
// service.
class ClipboardListener : public MessageListener {
 public:
  ClipboardListener(std::shared_ptr<ListenerController> controller, ClipboardService& service)
      : MessageListener(std::move(controller)), service_(service) {}

  std::shared_ptr<MessageServer> CreateSession() override;

 private:
  ClipboardService& service_;
};

}  // namespace tarvex::messaging
