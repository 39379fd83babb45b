/*
 * Adapts the device clipboard to the transfer in both directions. For sending, Capture copies the
 * items and announces them as formats; object rows and streams are then read from that copy, so
 * later clipboard changes do not affect them. For receiving, format names are registered with the
 * device and streamed files go into a transfer folder made on demand. Rows and streams each keep
 * one cursor, so only one enumeration and one stream can be open at a time.
 */
#include "messaging/clipboard/device_clipboard_data_object.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "foundation/common/property_list.h"
#include "foundation/errors/result_code.h"
#include "foundation/logging/log_level.h"
#include "messaging/clipboard/clipboard_log.h"
#include "messaging/clipboard/clipboard_names.h"

namespace tarvex::messaging {

using foundation::ResultCode;
namespace log_category = foundation::log_category;

DeviceClipboardDataObject::DeviceClipboardDataObject(std::shared_ptr<platform::DeviceClipboard> clipboard,
                                                     std::optional<std::filesystem::path> dataFolder)
    : clipboard_(std::move(clipboard)),
      dataFolder_(std::move(dataFolder)),
      log_(foundation::LogSource::For(ClipboardLog::Component(), this)) {}

DeviceClipboardDataObject::~DeviceClipboardDataObject() = default;

std::shared_ptr<DeviceClipboardDataObject> DeviceClipboardDataObject::Capture(
    std::shared_ptr<platform::DeviceClipboard> clipboard, std::optional<std::filesystem::path> dataFolder) {
  auto object = std::make_shared<DeviceClipboardDataObject>(clipboard, std::move(dataFolder));
  object->snapshot_ = clipboard->Items();
  const uint32_t streamId = clipboard->RegisterFormat(clipboard_names::kStreamFormat);
  int32_t streamIndex = 0;
  for (const auto& item : object->snapshot_) {
    // Format ids are carried in 16 bits, so zero and anything above 0xFFFF is not announced.
    if (item.FormatId == 0 || item.FormatId > 0xFFFF) continue;
    const auto id = static_cast<uint16_t>(item.FormatId);
    const bool streamed = item.FormatId == streamId;
    // Only streamed items are numbered; held ones get -1. A text item followed by two files gives
    // -1, 0, 1. BeginStream counts in the same snapshot order, so an index leads back to its item.
    auto format = std::make_shared<ClipboardFormat>(id, clipboard->FormatName(id), streamed ? streamIndex++ : -1,
                                                    true, streamed ? kStreamTymed : kHeldTymed, 1);
    // Sizes are announced as 32-bit signed numbers, so larger ones are capped at INT32_MAX.
    format->Size = static_cast<int32_t>(std::min<size_t>(item.Data.size(), INT32_MAX));
    object->AddFormat(format);
    if (!streamed) {
      object->SetData(*format, item.Data);
      // What is offered is what was stored (an HTML payload loses its header): announce that size.
      if (const auto stored = object->GetData(*format)) {
        format->Size = static_cast<int32_t>(std::min<size_t>(stored->size(), INT32_MAX));
      }
    }
  }
  return object;
}

std::unique_ptr<foundation::ByteStream> DeviceClipboardDataObject::OpenWriteStream(const std::string& name) {
  if (!dataFolder_) return nullptr;
  try {
    // Later files of this object reuse the folder, so equal names among them get numbers. If
    // making it throws, the pointer stays empty and the next call tries again.
    if (!transferFolder_) transferFolder_ = std::make_unique<ClipboardTransferFolder>(*dataFolder_);
    const auto streamId = static_cast<uint16_t>(RegisterFormatName(std::string(clipboard_names::kStreamFormat)));
    auto stream = transferFolder_->CreateFile(name, SizeLimitFor(streamId));
    // Recorded on opening, with any number CreateFile added. The file may still be removed later
    // if the stream is not finished with true.
    lastFile_ = stream->Path();
    return stream;
  } catch (const std::exception& error) {
    // Failures are logged and reported as null, so the caller sees the same result as without a
    // data folder.
    log_.Exception(log_category::kClipboard, error);
    return nullptr;
  }
}

std::optional<std::filesystem::path> DeviceClipboardDataObject::TransferFolderPath() const {
  if (!transferFolder_) return std::nullopt;
  return transferFolder_->Path();
}

int32_t DeviceClipboardDataObject::BeginObjects() {
  objectCursor_ = 0;
  return 0;
}

// Returns 0 with a filled row, or 1 at the end with the row left as it was. It walks the snapshot
// and not the format list, so items that Capture did not announce get a row too.
int32_t DeviceClipboardDataObject::NextObject(std::vector<uint8_t>& row) {
  if (objectCursor_ >= snapshot_.size()) return 1;
  const auto& item = snapshot_[objectCursor_++];
  foundation::PropertyList list;
  list.AddString(0, clipboard_->FormatName(item.FormatId).value_or(""));
  list.AddInt32(1, static_cast<int32_t>(item.FormatId));
  list.AddInt32(2, static_cast<int32_t>(std::min<size_t>(item.Data.size(), INT32_MAX)));
  row = list.Buffer();
  return 0;
}

void DeviceClipboardDataObject::EndObjects() { objectCursor_ = 0; }

int32_t DeviceClipboardDataObject::BeginStream(ClipboardFormat& format) {
  const uint32_t streamId = clipboard_->RegisterFormat(clipboard_names::kStreamFormat);
  // A format without an index (-1) reads the first streamed item.
  const int32_t wanted = std::max(format.Index, 0);
  int32_t index = 0;
  for (const auto& item : snapshot_) {
    if (item.FormatId != streamId) continue;
    // Counts only stream-format items. For wanted 1, the first compares 0 and is passed over, and
    // the second compares 1 and is taken.
    if (index++ != wanted) continue;
    stream_ = item.Data;
    streamPosition_ = 0;
    format.Size = static_cast<int32_t>(std::min<size_t>(stream_.size(), INT32_MAX));
    return 0;
  }
  return ResultCode::kFailure;
}

std::vector<uint8_t> DeviceClipboardDataObject::ReadStream(int32_t count) {
  // The position never passes the end, so the subtraction cannot wrap. With 10 bytes and a count
  // of 4, the chunks are 4, 4 and 2 bytes, then empty. A negative count also gives an empty chunk.
  const size_t take = std::min(static_cast<size_t>(std::max(count, 0)), stream_.size() - streamPosition_);
  std::vector<uint8_t> chunk(stream_.begin() + static_cast<std::ptrdiff_t>(streamPosition_),
                             stream_.begin() + static_cast<std::ptrdiff_t>(streamPosition_ + take));
  streamPosition_ += take;
  return chunk;
}

// clear alone would keep the memory, so shrink_to_fit asks for its release. The snapshot still
// holds the item, and BeginStream can open it again.
void DeviceClipboardDataObject::EndStream() {
  stream_.clear();
  stream_.shrink_to_fit();
  streamPosition_ = 0;
}

int32_t DeviceClipboardDataObject::RegisterFormatName(const std::string& name) {
  return static_cast<int32_t>(clipboard_->RegisterFormat(name));
}

int32_t DeviceClipboardDataObject::FindFormatName(const std::string& name) {
  return static_cast<int32_t>(clipboard_->FindFormat(name));
}

int32_t DeviceClipboardDataObject::GetFormatId(const platform::DeviceClipboardItem& item) {
  return static_cast<int32_t>(item.FormatId);
}

}  // namespace tarvex::messaging
