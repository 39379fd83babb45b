/*
 * Turns a clipboard data object into rows a peer can step through: the list of formats, the bytes
 * of one format, or ready-made object rows. A registered factory makes a provider from a path and
 * a session. Open fetches the data object from that session, MoveNext selects a row, GetRow builds
 * it from what MoveNext left behind, and Close lets the data object go. In these calls 0 is
 * success, 1 means there is no row, and other values are failures.
 */
#include "messaging/clipboard/clipboard_providers.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "foundation/errors/result_code.h"
#include "foundation/logging/log_level.h"
#include "messaging/clipboard/clipboard_data_holder.h"
#include "messaging/clipboard/clipboard_log.h"
#include "messaging/clipboard/clipboard_names.h"

namespace tarvex::messaging {

using foundation::PropertyList;
using foundation::ResultCode;
namespace log_category = foundation::log_category;

namespace {

const foundation::LogSource& ProviderLog() {
  static const foundation::LogSource kLog(ClipboardLog::Component(), "ClipboardProvider");
  return kLog;
}

// A session need not implement the holder interface. One without it and one that offers nothing
// both give null, so callers test a single case.
std::shared_ptr<ClipboardDataObject> OfferedBy(IMessageSink& sink) {
  const auto* holder = dynamic_cast<const ClipboardDataHolder*>(&sink);
  return holder ? holder->OfferedDataObject() : nullptr;
}

// A whole decimal 32-bit number, or 0.
int32_t ParseDecimal(const std::string& text) {
  int32_t value = 0;
  // from_chars stops at the first character that does not fit and still reports success, so the
  // end is checked as well. For 12abc it reads 12, stops at the a, and the result is 0.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::vector<std::string> SplitAtBackslash(const std::string& path) {
  // Starting with one part guarantees that parts[0] exists, which the data provider's constructor
  // relies on. Two backslashes in a row leave an empty part between them.
  std::vector<std::string> parts(1);
  for (const char c : path) {
    if (c == '\\') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

}  // namespace

// ---- ClipboardFormatProvider

ClipboardFormatProvider::ClipboardFormatProvider(std::string path, IMessageSink& sink)
    : path_(std::move(path)), sink_(sink) {
  ProviderLog().Trace(log_category::kClipboard, "format provider for '{0}'", path_);
}

std::shared_ptr<IRowProvider> ClipboardFormatProvider::Create(const std::string& path, IMessageSink& sink) {
  return std::make_shared<ClipboardFormatProvider>(path, sink);
}

void ClipboardFormatProvider::Register(ProviderRegistry& registry) {
  registry.Register(std::string(clipboard_names::kFormatProvider), &Create, ClipboardDataObject::FormatSchema());
}

int32_t ClipboardFormatProvider::Open(const PropertyList*) {
  dataObject_ = OfferedBy(sink_);
  // A missing data object counts as an empty list here, while the other two providers answer
  // kFailure.
  if (!dataObject_) return 1;
  dataObject_->Reset();
  return 0;
}

int32_t ClipboardFormatProvider::MoveNext() {
  if (!dataObject_) return 1;
  return dataObject_->Next(current_) ? 0 : 1;
}

int32_t ClipboardFormatProvider::GetRow(std::optional<PropertyList>& row) {
  row.reset();
  if (!dataObject_ || !current_) return 1;
  const auto& schema = ClipboardDataObject::FormatSchema();
  PropertyList list;
  list.AddInt32(ClipboardDataObject::GetColumnIndex(schema, clipboard_names::kFormatProvider), current_->Id);
  // A format without a name still gets its name item, so every row has six.
  list.AddString(ClipboardDataObject::GetColumnIndex(schema, clipboard_names::kNameColumn),
                 current_->Name.value_or(std::string()));
  list.AddInt32(ClipboardDataObject::GetColumnIndex(schema, clipboard_names::kAspectColumn), current_->Aspect);
  list.AddInt32(ClipboardDataObject::GetColumnIndex(schema, clipboard_names::kTymedColumn), current_->Tymed);
  list.AddInt32(ClipboardDataObject::GetColumnIndex(schema, clipboard_names::kSizeColumn), current_->Size);
  list.AddInt32(ClipboardDataObject::GetColumnIndex(schema, clipboard_names::kIndexColumn), current_->Index);
  row = std::move(list);
  return 0;
}

int32_t ClipboardFormatProvider::Close() {
  dataObject_.reset();
  current_.reset();
  return 0;
}

// ---- ClipboardDataProvider

ClipboardDataProvider::ClipboardDataProvider(std::string path, IMessageSink& sink)
    : path_(std::move(path)), sink_(sink) {
  const auto parts = SplitAtBackslash(path_);
  formatId_ = ParseDecimal(parts[0]);
  if (static_cast<uint32_t>(formatId_) >= ClipboardFormat::kFirstRegisteredId && parts.size() >= 2 &&
      !parts[1].empty()) {
    name_ = parts[1];
  }
  // Without a third part the index stays -1; a third part that is not a number gives 0.
  if (parts.size() > 2) index_ = ParseDecimal(parts[2]);
  ProviderLog().Trace(log_category::kClipboard, "data provider: id {0} name '{1}' index {2}", formatId_,
                      name_.value_or(""), index_);
}

std::shared_ptr<IRowProvider> ClipboardDataProvider::Create(const std::string& path, IMessageSink& sink) {
  return std::make_shared<ClipboardDataProvider>(path, sink);
}

void ClipboardDataProvider::Register(ProviderRegistry& registry) {
  registry.Register(std::string(clipboard_names::kDataProvider), &Create, ClipboardDataObject::DataSchema());
}

// Only the name selects streaming. The numeric id does not, because the peer's number for a named
// format has no meaning on this side.
bool ClipboardDataProvider::StreamMode() const { return name_ == clipboard_names::kStreamFormat; }

int32_t ClipboardDataProvider::Open(const PropertyList*) {
  dataObject_ = OfferedBy(sink_);
  if (!dataObject_) return ResultCode::kFailure;
  int32_t id = formatId_;
  // The peer's id of a named format means nothing here: the name is looked up locally, and a name this side
  // never registered names none of its formats (registering it would let a peer fill the process's table).
  if (name_) id = dataObject_->FindFormatName(*name_);
  // The id is narrowed to 16 bits below, so anything outside 1 to 65535 must stop here. That
  // includes the 0 ParseDecimal gives for an unreadable id.
  if (id <= 0 || id > 0xFFFF) return ResultCode::kFailure;
  ClipboardFormat query(static_cast<uint16_t>(id), std::nullopt, index_, true, 5, 1);
  query.Name.reset();
  position_ = 0;
  chunkOffset_ = 0;
  chunkLength_ = 0;
  buffer_.reset();
  if (StreamMode()) {
    const int32_t begun = dataObject_->BeginStream(query);
    if (begun != 0) return begun;
    // Set only after BeginStream succeeded, so Close ends no stream that was never begun.
    // BeginStream has put the length into query.Size; a length of zero or less opens normally and
    // ends at the first MoveNext.
    streaming_ = true;
    remaining_ = std::max(query.Size, 0);
    ProviderLog().Trace(log_category::kClipboard, "data provider streams {0} bytes", remaining_);
    return 0;
  }
  buffer_ = dataObject_->GetData(query);
  if (!buffer_) return ResultCode::kFailure;
  remaining_ = static_cast<int32_t>(std::min<size_t>(buffer_->size(), INT32_MAX));
  return remaining_ == 0 ? 1 : 0;
}

int32_t ClipboardDataProvider::MoveNext() {
  // Each step cuts the next slice and counts it off. Held data of 20000 bytes gives lengths 8192,
  // 8192 and 3616 at offsets 0, 8192 and 16384; then remaining_ is 0 and the answer is 1.
  if (remaining_ <= 0) return 1;
  chunkLength_ = std::min(remaining_, kChunkSize);
  chunkOffset_ = position_;
  position_ += chunkLength_;
  remaining_ -= chunkLength_;
  if (streaming_) {
    auto chunk = dataObject_->ReadStream(chunkLength_);
    // GetRow takes chunkLength_ bytes from the buffer, so a shorter chunk would make it read past
    // the end.
    if (chunk.size() < static_cast<size_t>(chunkLength_)) {
      throw std::invalid_argument("the clipboard stream gave fewer bytes than asked for");
    }
    buffer_ = std::make_shared<const std::vector<uint8_t>>(std::move(chunk));
    // The buffer now holds only the chunk just read, so the row starts at its beginning. Resetting
    // position_ as well makes the next step start from 0 again.
    chunkOffset_ = 0;
    position_ = 0;
  }
  return 0;
}

int32_t ClipboardDataProvider::GetRow(std::optional<PropertyList>& row) {
  row.reset();
  if (!buffer_) return 1;
  PropertyList list;
  list.Append(ClipboardDataObject::GetColumnIndex(ClipboardDataObject::DataSchema(), clipboard_names::kDataProvider),
              std::span(buffer_->data() + chunkOffset_, static_cast<size_t>(chunkLength_)));
  row = std::move(list);
  return 0;
}

int32_t ClipboardDataProvider::Close() {
  if (streaming_ && dataObject_) {
    // The stream is ended while the data object is still held; clearing streaming_ afterwards
    // keeps a second Close from ending it again.
    dataObject_->EndStream();
    position_ = 0;
  }
  streaming_ = false;
  dataObject_.reset();
  buffer_.reset();
  ProviderLog().Trace(log_category::kClipboard, "data provider closed");
  return 0;
}

// ---- ClipboardObjectProvider

ClipboardObjectProvider::ClipboardObjectProvider(std::string path, IMessageSink& sink)
    : path_(std::move(path)), sink_(sink) {}

std::shared_ptr<IRowProvider> ClipboardObjectProvider::Create(const std::string& path, IMessageSink& sink) {
  return std::make_shared<ClipboardObjectProvider>(path, sink);
}

void ClipboardObjectProvider::Register(ProviderRegistry& registry) {
  registry.Register(std::string(clipboard_names::kObjectProvider), &Create, ClipboardDataObject::ObjectSchema());
}

int32_t ClipboardObjectProvider::Open(const PropertyList*) {
  current_.reset();
  dataObject_ = OfferedBy(sink_);
  if (!dataObject_) return ResultCode::kFailure;
  return dataObject_->BeginObjects();
}

int32_t ClipboardObjectProvider::MoveNext() {
  if (!dataObject_) return ResultCode::kFailure;
  std::vector<uint8_t> row;
  const int32_t result = dataObject_->NextObject(row);
  if (result == 0) {
    current_ = std::move(row);
  } else {
    // Dropping the last row makes GetRow fail after the end or an error instead of delivering that
    // row twice.
    current_.reset();
  }
  return result;
}

int32_t ClipboardObjectProvider::GetRow(std::optional<PropertyList>& row) {
  row.reset();
  if (!current_) return ResultCode::kFailure;
  row = PropertyList(*current_);
  return 0;
}

int32_t ClipboardObjectProvider::Close() {
  // This runs even when BeginObjects reported a failure, but not when Open found no data object or
  // on a second Close.
  if (dataObject_) dataObject_->EndObjects();
  dataObject_.reset();
  current_.reset();
  ProviderLog().Trace(log_category::kClipboard, "object provider closed");
  return 0;
}

}  // namespace tarvex::messaging
