/*
 * Keeps the subscribed channels in order and switches the platform's watching when the list goes
 * from empty to one entry and back. The list is read and changed under the lock, while lookups and
 * the broadcast work on a snapshot of strong references, so they use channels and wait for peers
 * without holding it. Each entry pairs an address with a weak pointer: the address still
 * identifies a channel that is being destroyed, and the weak pointer yields it while it lives.
 */
#include "messaging/clipboard/clipboard_channel_registry.h"

#include <algorithm>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "foundation/logging/log_level.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "messaging/clipboard/clipboard_channel.h"
#include "messaging/clipboard/clipboard_log.h"
#include "messaging/clipboard/clipboard_platform.h"
#include "messaging/clipboard/clipboard_service.h"
#include "messaging/server/remote_call.h"

namespace tarvex::messaging {

using foundation::ReentrantLockGuard;
namespace log_category = foundation::log_category;

namespace {
const foundation::LogSource& RegistryLog() {
  // Built on first use and then shared; the language makes this initialisation thread-safe.
  static const foundation::LogSource kLog(ClipboardLog::Component(), "ClipboardChannelRegistry");
  return kLog;
}
}  // namespace

ClipboardChannelRegistry& ClipboardChannelRegistry::Instance() { return ClipboardService::Instance().Channels(); }

void ClipboardChannelRegistry::SetPlatformWatching(bool watching) {
  // Without a registered platform the switch is dropped, not remembered for later.
  if (const auto platform = service_.Platform()) platform->SetWatching(watching);
}

void ClipboardChannelRegistry::Subscribe(const std::shared_ptr<ClipboardChannel>& channel) {
  ReentrantLockGuard guard(lock_, true);
  // Returning before the size test below also keeps a repeated subscription from switching
  // watching on a second time.
  if (std::any_of(channels_.begin(), channels_.end(), [&](const auto& entry) { return entry.first == channel.get(); })) {
    return;
  }
  RegistryLog().Trace(log_category::kClipboard, "subscribe session {0}", channel->SessionNumber());
  channels_.emplace_back(channel.get(), channel);
  if (channels_.size() == 1) SetPlatformWatching(true);
}

// Matches by address and never dereferences it, because the call may come from the channel's
// destructor, when its weak pointer can no longer be locked.
void ClipboardChannelRegistry::Unsubscribe(const ClipboardChannel* channel) {
  ReentrantLockGuard guard(lock_, true);
  const auto found =
      std::find_if(channels_.begin(), channels_.end(), [&](const auto& entry) { return entry.first == channel; });
  if (found == channels_.end()) return;
  RegistryLog().Trace(log_category::kClipboard, "unsubscribe a session");
  channels_.erase(found);
  // Reached only after an erase, so an unknown channel cannot switch watching off on an already
  // empty list.
  if (channels_.empty()) SetPlatformWatching(false);
}

void ClipboardChannelRegistry::SetWatching(bool watching) {
  ReentrantLockGuard guard(lock_, true);
  RegistryLog().Trace(log_category::kClipboard, "watching {0}", watching);
  if (channels_.size() == 1) SetPlatformWatching(watching);
}

size_t ClipboardChannelRegistry::Count() const {
  ReentrantLockGuard guard(lock_, true);
  return channels_.size();
}

// Channels that have expired but not yet unsubscribed are skipped, so the result can be shorter
// than Count. The strong references keep the others alive while the caller uses them.
std::vector<std::shared_ptr<ClipboardChannel>> ClipboardChannelRegistry::Snapshot() const {
  ReentrantLockGuard guard(lock_, true);
  std::vector<std::shared_ptr<ClipboardChannel>> channels;
  for (const auto& entry : channels_) {
    if (auto channel = entry.second.lock()) channels.push_back(std::move(channel));
  }
  return channels;
}

asio::awaitable<void> ClipboardChannelRegistry::BroadcastAsync() {
  std::vector<foundation::SharedTask<int32_t>> calls;
  for (auto& channel : Snapshot()) {
    if (!channel->IsIncoming()) continue;
    // All calls are started before the first is awaited, so a slow peer does not hold back the
    // request to the next one. The lambda's copy of the pointer keeps its channel alive until the
    // answer.
    calls.push_back(foundation::SpawnShared(foundation::TaskPool::Executor(),
                                            [channel]() -> asio::awaitable<int32_t> {
                                              RemoteCall call(channel.get(), clipboard_request::kRequest);
                                              co_return co_await call.InvokeAsync();
                                            }));
  }
  // The answers are waited for but not looked at: one peer's error code does not stop the loop.
  for (const auto& call : calls) co_await call.WaitAsync();
}

std::shared_ptr<ClipboardChannel> ClipboardChannelRegistry::FindById(const foundation::Guid& id) const {
  // If several channels share an id, the one subscribed first is returned.
  for (auto& channel : Snapshot()) {
    if (channel->Id() == id) return channel;
  }
  return nullptr;
}

// Returns nothing: its effect is on the matching channel's flags, and without a match nothing
// changes. A channel without a connection is passed over.
void ClipboardChannelRegistry::FindByText(const std::string& text) {
  for (auto& channel : Snapshot()) {
    const auto& connection = channel->Connection();
    if (connection && connection->SecondaryName() == text) {
      channel->SetPermissionFlags(0);
      return;
    }
  }
}

}  // namespace tarvex::messaging
