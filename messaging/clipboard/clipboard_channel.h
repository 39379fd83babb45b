#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/config/guid.h"
#include "foundation/shared/reentrant_lock.h"
#include "messaging/clipboard/clipboard_data_holder.h"
#include "messaging/clipboard/clipboard_data_object.h"
#include "messaging/server/message_server.h"

namespace tarvex::messaging {

class ClipboardService;
class IClipboardPlatform;

// Method numbers of the clipboard remote calls; both sides use the same numbers and send no arguments.
namespace clipboard_request {
// Capture your clipboard and offer it to me (answered once captured), or, to the side that connected out: my
// clipboard changed (answered at once; the receiver may pull).
inline constexpr uint32_t kRequest = 1;
// I offer my clipboard: take it (answered once taken).
inline constexpr uint32_t kPublish = 2;
// Answered 0 at once.
inline constexpr uint32_t kPing = 3;
}  // namespace clipboard_request

// The message session that carries the clipboard transfer of one connection: the row service over the
// clipboard providers (group 1) and the clipboard calls (group 2), both from its ClipboardService. It holds
// the data object this side offers to the peer.
//
// Made with std::make_shared (it subscribes itself to its service's channel registry while its session
// runs); its service outlives it. When the connection of a channel it accepted closes, the channel lets go of
// it and expects no reconnect: the peer that called in calls again on a new connection. The offered data object is guarded by the channel's lock; the flags are atomic, so the providers
// (receive loop) and the background work (task pool) can read and write them at once.
class ClipboardChannel : public MessageServer,
                         public ClipboardDataHolder,
                         public std::enable_shared_from_this<ClipboardChannel> {
 public:
  explicit ClipboardChannel(std::optional<foundation::Guid> connectionId = std::nullopt);
  ClipboardChannel(std::optional<foundation::Guid> connectionId, ClipboardService& service);
  ~ClipboardChannel() override;

  using MessageServer::Dispose;

  ClipboardService& Service() const { return service_; }

  std::shared_ptr<ClipboardDataObject> DataObject() const;
  // Stores the data object and clears Disabled.
  void SetDataObject(std::shared_ptr<ClipboardDataObject> dataObject);
  // None while Disabled.
  std::shared_ptr<ClipboardDataObject> OfferedDataObject() const override;

  foundation::Guid Id() const;
  void SetId(const foundation::Guid& id);
  bool PullOnRequest() const { return pullOnRequest_; }
  void SetPullOnRequest(bool value) { pullOnRequest_ = value; }
  bool Disabled() const { return disabled_; }
  void SetDisabled(bool value) { disabled_ = value; }
  // The sequence of the call whose answer waits for background work; 0 when none.
  int32_t PendingSequence() const { return pendingSequence_; }
  void SetPendingSequence(int32_t sequence) { pendingSequence_ = sequence; }
  // Clears the pending sequence when it is still `sequence` (a later call may have replaced it).
  void ClearPendingSequence(int32_t sequence);

  // Asks the peer for its clipboard (method 1) and then takes it through the platform (the service's unless
  // one is given). A failed call is the result, before the platform is asked.
  static asio::awaitable<int32_t> RequestAsync(std::shared_ptr<ClipboardChannel> channel,
                                               std::shared_ptr<IClipboardPlatform> platform = nullptr);
  // Captures this side's clipboard into the channel and tells the peer to take it (method 2).
  static asio::awaitable<int32_t> PublishAsync(std::shared_ptr<ClipboardChannel> channel,
                                               std::shared_ptr<IClipboardPlatform> platform = nullptr);

 protected:
  void OnStart() override;
  void OnLost() override;
  void OnClosed() override;
  void OnClosedAfterStatus() override;
  void OnDetaching() override;
  // Explicit: the channel lets go of its connection (Release), as on the close of an accepted connection.
  // At the end of the channel's life without an explicit dispose: the inbound reader is woken, the outbound
  // stream completed and the connection closed, in that order.
  void Dispose(bool explicitly) override;

 private:
  void TraceChange(const char* hook);
  void LeaveRegistry();

  ClipboardService& service_;
  mutable foundation::ReentrantLock lock_;
  std::shared_ptr<ClipboardDataObject> dataObject_;  // guarded by lock_
  foundation::Guid id_;                              // guarded by lock_
  std::atomic<bool> pullOnRequest_{false};
  std::atomic<bool> disabled_{false};
  std::atomic<int32_t> pendingSequence_{0};
  std::atomic<bool> changed_{false};
  std::atomic<bool> subscribed_{false};
  mutable std::optional<foundation::LogSource> log_;
};

}  // namespace tarvex::messaging
