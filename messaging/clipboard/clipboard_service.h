#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/shared/reentrant_lock.h"
#include "messaging/clipboard/clipboard_channel_registry.h"
#include "messaging/server/call_handler_table.h"
#include "messaging/server/provider_registry.h"
#include "netclient/connection/role_names.h"

namespace tarvex::messaging {

class IClipboardPlatform;
class ClipboardListener;
class ListenerController;
class MessageServer;

// The process-wide set-up of the clipboard transfer: the provider registry and call handler table that every
// ClipboardChannel serves, the platform clipboard, the registry of running channels and the listener for
// incoming clipboard connections. Instance() is the process's one; tests make their own.
class ClipboardService {
 public:
  // The two role names of the listener's entries: the clipboard's role and its counterpart. An accepting
  // session takes the counterpart of the role its peer announces, and the controller hands it to the
  // notifier of the announced role, so a peer announcing either role is accepted only when both are
  // registered.
  static constexpr std::array<std::string_view, 2> kRoleNames{netclient::RoleNames::kRole8,
                                                              netclient::RoleNames::kRole9};

  ClipboardService();
  ~ClipboardService();
  ClipboardService(const ClipboardService&) = delete;
  ClipboardService& operator=(const ClipboardService&) = delete;

  static ClipboardService& Instance();

  const std::shared_ptr<ProviderRegistry>& Registry() const { return registry_; }
  const std::shared_ptr<CallHandlerTable>& CallHandlers() const { return callHandlers_; }
  std::shared_ptr<IClipboardPlatform> Platform() const;
  ClipboardChannelRegistry& Channels() { return channels_; }

  // Keeps the platform, follows its changes, registers the three providers and the call handler.
  void RegisterProviders(std::shared_ptr<IClipboardPlatform> platform);
  // Registers the three providers and the call handler only.
  void RegisterProviders();

  // Starts the listener for clipboard connections over the controller, with the platform's listen
  // parameters (none: no listener, but the service counts as started). A listener that fails to start
  // leaves the service not started. A second start only traces.
  void Start(std::shared_ptr<ListenerController> controller);
  void Stop();
  bool IsStarted() const;
  // The listener while started.
  std::shared_ptr<ClipboardListener> Listener() const;

  // Starts a broadcast of method 1 to every accepted channel and returns at once.
  void OnBroadcast();

  // The one member the service offers without supporting it: always throws foundation::NotSupportedError.
  void Unsupported() const;

 private:
  void RegisterProvidersAndHandler();

  std::shared_ptr<ProviderRegistry> registry_ = std::make_shared<ProviderRegistry>();
  std::shared_ptr<CallHandlerTable> callHandlers_ = std::make_shared<CallHandlerTable>();
  ClipboardChannelRegistry channels_{*this};
  mutable foundation::ReentrantLock lock_;  // guards platform_, changedToken_, listener_, tokens and started_
  std::shared_ptr<IClipboardPlatform> platform_;
  foundation::EventToken changedToken_;
  std::shared_ptr<ClipboardListener> listener_;
  foundation::EventToken acceptedToken_;
  foundation::EventToken secondaryToken_;
  std::vector<std::shared_ptr<MessageServer>> accepted_;  // sessions the listener accepted, until they end
  bool started_ = false;
};

}  // namespace tarvex::messaging
