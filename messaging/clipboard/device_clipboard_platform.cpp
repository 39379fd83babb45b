/*
 * Connects the device clipboard with a peer's clipboard channel. CaptureAsync snapshots the device
 * items, while ReceiveAsync fetches the peer's formats into a data object, builds a complete item
 * list and puts it on the device in one step at the end. Device changes are passed on through
 * Changed, subject to the watching flag and to a count of receives that are storing their items.
 * The settings and the accepted peers sit behind a mutex that is not held across a suspension.
 */
#include "messaging/clipboard/device_clipboard_platform.h"

#include <exception>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/logging/log_level.h"
#include "messaging/clipboard/clipboard_channel.h"
#include "messaging/clipboard/clipboard_log.h"
#include "messaging/clipboard/clipboard_names.h"
#include "messaging/clipboard/device_clipboard_data_object.h"
#include "messaging/clipboard/file_descriptor.h"

namespace tarvex::messaging {

namespace log_category = foundation::log_category;

DeviceClipboardPlatform::DeviceClipboardPlatform(std::shared_ptr<platform::DeviceClipboard> clipboard,
                                                 std::optional<std::filesystem::path> dataFolder)
    : clipboard_(std::move(clipboard)), dataFolder_(std::move(dataFolder)) {
  // The handler holds a plain this pointer, so the destructor has to unsubscribe it with this
  // token.
  deviceToken_ = clipboard_->Changed.Subscribe([this](int32_t) { OnDeviceChanged(); });
}

DeviceClipboardPlatform::~DeviceClipboardPlatform() { clipboard_->Changed.Unsubscribe(deviceToken_); }

// applying_ is above zero while ReceiveAsync is inside SetItems, which keeps that replacement from
// being raised as a local change.
void DeviceClipboardPlatform::OnDeviceChanged() {
  if (watching_ && applying_ == 0) Changed.Raise();
}

asio::awaitable<std::shared_ptr<ClipboardDataObject>> DeviceClipboardPlatform::CaptureAsync() {
  co_return DeviceClipboardDataObject::Capture(clipboard_, dataFolder_);
}

asio::awaitable<int32_t> DeviceClipboardPlatform::ReceiveAsync(std::shared_ptr<ClipboardChannel> channel) {
  auto object = std::make_shared<DeviceClipboardDataObject>(clipboard_, dataFolder_);
  {
    // The lock ends with this block, before the first co_await: a std::mutex must be unlocked by
    // the thread that locked it, and a coroutine may resume on another. Limits set after this
    // point apply to the next receive.
    std::lock_guard lock(mutex_);
    if (defaultSizeLimit_) object->SetDefaultSizeLimit(*defaultSizeLimit_);
    for (const auto& [id, limit] : sizeLimits_) object->SetSizeLimit(id, limit);
  }
  const int32_t loaded = co_await object->LoadFormatsAsync(channel);
  // This and the later early returns come before SetItems, so a failed receive leaves the device
  // items as they were.
  if (loaded < 0) co_return loaded;

  const uint32_t streamId = clipboard_->RegisterFormat(clipboard_names::kStreamFormat);
  const uint32_t groupId = clipboard_->RegisterFormat(kFileGroupFormat);
  std::vector<platform::DeviceClipboardItem> items;
  std::vector<FileDescriptor> files;
  // A named format of the peer's list carries the peer's id until its fetch registers it on this side.
  const auto localId = [](const ClipboardFormat& format) -> uint32_t {
    return format.Name && !format.Name->empty() ? format.RegisteredId : format.Id;
  };
  const auto isStream = [](const ClipboardFormat& format) { return format.Name == clipboard_names::kStreamFormat; };
  // The first pass takes all but the stream formats, so the file names are known before any file
  // is fetched.
  for (const auto& format : object->Formats()) {
    if (isStream(*format)) continue;
    const int32_t fetched = co_await object->FetchDataAsync(*format);
    if (fetched < 0) co_return fetched;
    const uint32_t id = localId(*format);
    // An id of 0 means the format got no usable id on this side, and it is left out.
    if (id == 0) continue;
    const auto data = object->GetData(*format);
    // A format without data is kept as an item with no bytes.
    items.push_back({id, data ? *data : std::vector<uint8_t>()});
    if (id == groupId && data) {
      try {
        files = FileDescriptor::ParseGroup(*data);
      } catch (const std::invalid_argument& error) {
        object->Log().Exception(log_category::kClipboard, error);
        // The cast makes this value negative, so it counts as a failure like the other negative
        // results.
        co_return static_cast<int32_t>(0x8007000Du);
      }
    }
  }
  for (const auto& format : object->Formats()) {
    if (!isStream(*format)) continue;
    // A negative index counts as 0. With two descriptors, index 1 takes the second one's name and
    // index 2 becomes "file-2".
    const size_t index = static_cast<size_t>(std::max(format->Index, 0));
    const std::string name = index < files.size() ? files[index].FileName : "file-" + std::to_string(index);
    // The stream format's own data names the file that receives it.
    object->SetData(*format, foundation::SharedTextEncoding::Encode(name));
    const int32_t fetched = co_await object->FetchDataAsync(*format);
    if (fetched < 0) co_return fetched;
    const auto stored = object->LastStoredFile();
    // A positive result is no failure, but the file is then left out of the items.
    if (fetched == 0 && stored) {
      items.push_back({streamId, foundation::SharedTextEncoding::Encode(stored->string())});
    }
  }
  // Being a count, it keeps changes suppressed until the last of several overlapping receives is
  // done.
  ++applying_;
  try {
    clipboard_->SetItems(std::move(items));
  } catch (...) {
    // Without this step a throwing SetItems would leave the count raised and silence local changes
    // for good.
    --applying_;
    throw;
  }
  --applying_;
  co_return 0;
}

void DeviceClipboardPlatform::SetWatching(bool watching) { watching_ = watching; }

int32_t DeviceClipboardPlatform::ChangeCount() const { return clipboard_->ChangeCount(); }

bool DeviceClipboardPlatform::GetListenParameters(int32_t& kind, int32_t& port) {
  std::lock_guard lock(mutex_);
  // Without a port, kind and port keep the values the caller gave them.
  if (!listenPort_) return false;
  kind = kListenKind;
  port = *listenPort_;
  return true;
}

void DeviceClipboardPlatform::PeerAccepted(const std::string& name) {
  std::lock_guard lock(mutex_);
  acceptedPeers_.push_back(name);
}

void DeviceClipboardPlatform::SetListenPort(std::optional<int32_t> port) {
  std::lock_guard lock(mutex_);
  listenPort_ = port;
}

void DeviceClipboardPlatform::SetSizeLimit(uint16_t formatId, int32_t limit) {
  std::lock_guard lock(mutex_);
  sizeLimits_[formatId] = limit;
}

void DeviceClipboardPlatform::SetDefaultSizeLimit(int32_t limit) {
  std::lock_guard lock(mutex_);
  defaultSizeLimit_ = limit;
}

std::vector<std::string> DeviceClipboardPlatform::AcceptedPeers() const {
  std::lock_guard lock(mutex_);
  return acceptedPeers_;
}

}  // namespace tarvex::messaging
