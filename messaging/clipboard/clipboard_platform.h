#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/common/event.h"

namespace tarvex::messaging {

class ClipboardChannel;
class ClipboardDataObject;

// The device clipboard as the clipboard channel reaches it. A platform component implements it and hands it
// to ClipboardService::RegisterProviders. Members may be called from any thread.
class IClipboardPlatform {
 public:
  virtual ~IClipboardPlatform() = default;

  // A data object of this side's clipboard as it is now; the channel offers it to the peer.
  virtual asio::awaitable<std::shared_ptr<ClipboardDataObject>> CaptureAsync() = 0;
  // Takes the peer's clipboard through the channel (ClipboardDataObject::LoadFormatsAsync and FetchDataAsync)
  // into this side's clipboard; 0 or a failure.
  virtual asio::awaitable<int32_t> ReceiveAsync(std::shared_ptr<ClipboardChannel> channel) = 0;
  // True while at least one channel runs: only then are clipboard changes reported through Changed.
  virtual void SetWatching(bool watching) = 0;
  // The device clipboard's change counter.
  virtual int32_t ChangeCount() const = 0;
  // The scheme kind and port of the listener for clipboard connections; false when none is to be started.
  virtual bool GetListenParameters(int32_t& kind, int32_t& port) = 0;
  // The secondary name of every accepted connection that has one.
  virtual void PeerAccepted(const std::string& name) = 0;

  // Raised when the clipboard changed while watching.
  foundation::Event<> Changed;
};

}  // namespace tarvex::messaging
