#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/config/guid.h"
#include "foundation/shared/reentrant_lock.h"

namespace tarvex::messaging {

class ClipboardChannel;
class ClipboardService;

// The clipboard channels whose sessions run, in the order they started. The first subscription turns the
// platform's watching on and the last unsubscription turns it off (called under the registry lock).
// Thread-safe. Channels are held weakly: the registry never keeps a channel alive.
class ClipboardChannelRegistry {
 public:
  explicit ClipboardChannelRegistry(ClipboardService& service) : service_(service) {}
  ClipboardChannelRegistry(const ClipboardChannelRegistry&) = delete;
  ClipboardChannelRegistry& operator=(const ClipboardChannelRegistry&) = delete;

  // The registry of the process's ClipboardService.
  static ClipboardChannelRegistry& Instance();

  // Adds the channel once (a repeated subscription changes nothing).
  void Subscribe(const std::shared_ptr<ClipboardChannel>& channel);
  // Removes the channel when it is subscribed.
  void Unsubscribe(const ClipboardChannel* channel);
  // Passes the value to the platform while exactly one channel is subscribed.
  void SetWatching(bool watching);
  size_t Count() const;

  // Sends method 1 on every subscribed channel that was accepted (not connected out) and waits for all the
  // answers.
  asio::awaitable<void> BroadcastAsync();

  std::shared_ptr<ClipboardChannel> FindById(const foundation::Guid& id) const;
  // Withdraws the clipboard rights (permission flags 0) of the first channel whose connection's secondary
  // name is the text.
  void FindByText(const std::string& text);

 private:
  std::vector<std::shared_ptr<ClipboardChannel>> Snapshot() const;
  void SetPlatformWatching(bool watching);

  ClipboardService& service_;
  mutable foundation::ReentrantLock lock_;
  std::vector<std::pair<const ClipboardChannel*, std::weak_ptr<ClipboardChannel>>> channels_;  // guarded by lock_
};

}  // namespace tarvex::messaging
