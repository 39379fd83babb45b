#include "netclient/protocol/primary_channel_handler.h"

namespace tarvex::netclient {

// A plain function handing back the handler's own awaitable: no frame of ours per run.
asio::awaitable<void> PrimaryChannelHandler::WriteIncomingPartsAsync(std::span<const std::span<const uint8_t>> parts) {
  if (parts.size() == 1) return WriteIncomingAsync(parts.front());
  joined_.clear();
  for (const auto& part : parts) joined_.insert(joined_.end(), part.begin(), part.end());
  return WriteIncomingAsync(joined_);
}

}  // namespace tarvex::netclient
