#include "netclient/connection/net_client_defaults.h"

#include "netclient/connection/session_manager.h"

namespace tarvex::netclient {

NetClientDefaults& NetClientDefaults::Instance() {
  static NetClientDefaults instance;
  return instance;
}

std::shared_ptr<ChannelHandler> NetClientDefaults::ConnectorSettings() const {
  {
    std::lock_guard lock(mutex_);
    if (settings_) return settings_;
  }
  auto factory = SessionManager::ChannelHandlerFactory();
  return factory ? factory() : nullptr;
}

void NetClientDefaults::SetConnectorSettings(std::shared_ptr<ChannelHandler> settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

}  // namespace tarvex::netclient
