/*
 * Runs the clipboard session of one connection: handlers built from the shared service answer the
 * peer, while the channel keeps the data object on offer and the state of calls in progress.
 * PublishAsync stores a capture before it calls the peer; RequestAsync calls the peer first and
 * lets the platform receive afterwards. OnStart enters the service's registry, and closing,
 * detaching or destruction leaves it, with one atomic flag pairing the two steps.
 */
#include "messaging/clipboard/clipboard_channel.h"

#include <utility>

#include "foundation/errors/result_code.h"
#include "foundation/logging/log_level.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "messaging/clipboard/clipboard_log.h"
#include "messaging/clipboard/clipboard_platform.h"
#include "messaging/clipboard/clipboard_service.h"
#include "messaging/server/call_dispatcher.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_status.h"
#include "messaging/server/remote_call.h"
#include "messaging/server/row_request_handler.h"

namespace tarvex::messaging {

using foundation::ReentrantLockGuard;
namespace log_category = foundation::log_category;

ClipboardChannel::ClipboardChannel(std::optional<foundation::Guid> connectionId)
    : ClipboardChannel(connectionId, ClipboardService::Instance()) {}

ClipboardChannel::ClipboardChannel(std::optional<foundation::Guid> connectionId, ClipboardService& service)
    : MessageServer(connectionId), service_(service) {
  RegisterHandler(service_group::kCalls, std::make_shared<CallDispatcher>(service_.CallHandlers()));
  RegisterHandler(service_group::kRows, std::make_shared<RowRequestHandler>(service_.Registry()));
  SetEndReleasesStreams(false);
}

// Dispose(false) does its work only if the channel was not disposed before. A virtual call made
// here reaches this class's version, not one of a derived class.
ClipboardChannel::~ClipboardChannel() {
  Dispose(false);
  LeaveRegistry();
  // The session must end while this object is whole: the hooks it calls are this class's.
  Detach();
}

std::shared_ptr<ClipboardDataObject> ClipboardChannel::DataObject() const {
  ReentrantLockGuard guard(lock_, true);
  return dataObject_;
}

void ClipboardChannel::SetDataObject(std::shared_ptr<ClipboardDataObject> dataObject) {
  {
    // The lock covers just the pointer. The atomic flags follow after it is released, and changed_
    // arms one trace line in TraceChange.
    ReentrantLockGuard guard(lock_, true);
    dataObject_ = std::move(dataObject);
  }
  disabled_ = false;
  changed_ = true;
}

std::shared_ptr<ClipboardDataObject> ClipboardChannel::OfferedDataObject() const {
  if (disabled_) return nullptr;
  return DataObject();
}

foundation::Guid ClipboardChannel::Id() const {
  ReentrantLockGuard guard(lock_, true);
  return id_;
}

void ClipboardChannel::SetId(const foundation::Guid& id) {
  ReentrantLockGuard guard(lock_, true);
  id_ = id;
}

void ClipboardChannel::ClearPendingSequence(int32_t sequence) {
  int32_t expected = sequence;
  // With 8 stored, clearing 7 fails the comparison and leaves 8. The exchange overwrites its first
  // argument on failure, hence the local copy.
  pendingSequence_.compare_exchange_strong(expected, 0);
}

asio::awaitable<int32_t> ClipboardChannel::RequestAsync(std::shared_ptr<ClipboardChannel> channel,
                                                        std::shared_ptr<IClipboardPlatform> platform) {
  int32_t result = 0;
  {
    // The block ends the call object's life before the platform starts to receive.
    RemoteCall call(channel.get(), clipboard_request::kRequest);
    result = co_await call.InvokeAsync();
  }
  // Only negative results count as failures; zero and positive ones go on to the platform.
  if (result < 0) co_return result;
  if (!platform) platform = channel->Service().Platform();
  if (!platform) co_return foundation::ResultCode::kFailure;
  co_return co_await platform->ReceiveAsync(channel);
}

asio::awaitable<int32_t> ClipboardChannel::PublishAsync(std::shared_ptr<ClipboardChannel> channel,
                                                        std::shared_ptr<IClipboardPlatform> platform) {
  if (!platform) platform = channel->Service().Platform();
  if (!platform) co_return foundation::ResultCode::kFailure;
  // The object must be on the channel before the call goes out, because the peer reads it while
  // the call is still waiting for its answer.
  channel->SetDataObject(co_await platform->CaptureAsync());
  RemoteCall call(channel.get(), clipboard_request::kPublish);
  co_return co_await call.InvokeAsync();
}

void ClipboardChannel::TraceChange(const char* hook) {
  // The exchange lets one hook report each change: whichever comes first after SetDataObject logs,
  // and later ones stay silent until the next change.
  if (!changed_.exchange(false)) return;
  const auto platform = service_.Platform();
  if (!log_) log_.emplace(foundation::LogSource::For(ClipboardLog::Component(), this));
  log_->Trace(log_category::kMessages, "{0}: clipboard change count {1}", hook, platform ? platform->ChangeCount() : 0);
}

void ClipboardChannel::LeaveRegistry() {
  // Closing, detaching and destruction can all get here. The exchange lets the first one
  // unsubscribe and turns the rest into no-ops.
  if (subscribed_.exchange(false)) service_.Channels().Unsubscribe(this);
}

void ClipboardChannel::OnStart() {
  MessageServer::OnStart();
  // A session that becomes ready again after a reconnect is already subscribed.
  if (!subscribed_.exchange(true)) {
    service_.Channels().Subscribe(shared_from_this());
    // A weak reference, since a strong one kept in the channel's own base would hold the channel
    // alive for good.
    SetAuxiliaryReference(std::weak_ptr<ClipboardChannel>(weak_from_this()));
  }
}

void ClipboardChannel::OnLost() { TraceChange("lost"); }

void ClipboardChannel::OnClosedAfterStatus() { TraceChange("closed"); }

void ClipboardChannel::OnClosed() {
  TraceChange("closing");
  if (IsIncoming()) {
    if (const auto connection = Connection()) connection->Release(0);
    ClearResetPending();
  }
  // Applies to both directions. The cleared flag lets OnStart subscribe again if the session comes
  // back.
  LeaveRegistry();
}

void ClipboardChannel::Dispose(bool explicitly) {
  // A channel is disposed once: after an explicit dispose, both a second call and the destructor's
  // call end here.
  if (!MarkDisposed(explicitly)) return;
  const auto connection = Connection();
  if (!connection) return;
  if (explicitly) {
    connection->Release(0);
    return;
  }
  connection->ReleaseInbound();
  connection->CompleteOutbound();
  connection->Close(message_status::kDefaultCloseCode);
}

void ClipboardChannel::OnDetaching() {
  TraceChange("detaching");
  LeaveRegistry();
}

}  // namespace tarvex::messaging
