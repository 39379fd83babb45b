#pragma once

#include <memory>
#include <mutex>

#include "netclient/protocol/channel_handler.h"

namespace tarvex::netclient {

// The network client's process-wide default settings: the connector settings (the authenticator, a channel
// handler) a connection test uses when it is given none. Unless set, the session manager's channel handler
// factory makes them; null when that is not set either (the session's default).
class NetClientDefaults {
 public:
  static NetClientDefaults& Instance();

  std::shared_ptr<ChannelHandler> ConnectorSettings() const;
  void SetConnectorSettings(std::shared_ptr<ChannelHandler> settings);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ChannelHandler> settings_;  // guarded by mutex_
};

}  // namespace tarvex::netclient
