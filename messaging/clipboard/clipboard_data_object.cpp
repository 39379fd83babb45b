/*
 * Keeps an ordered, lock-guarded list of clipboard formats and attaches data to its entries, which
 * ClipboardFormat::Find locates. A format has to be added before data can be stored for it, and a
 * stored buffer is replaced whole, never edited, so a reader that already holds one keeps its
 * contents. Enumeration walks the same list through one shared cursor, which Reset has to set
 * first. The mask helpers at the end use only their arguments, apart from asking GetFormatId for
 * the item ids.
 */
#include "messaging/clipboard/clipboard_data_object.h"

#include <charconv>
#include <stdexcept>
#include <utility>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/logging/log_sink.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "messaging/clipboard/clipboard_names.h"

namespace tarvex::messaging {

using foundation::NotImplementedError;
using foundation::ReentrantLockGuard;

namespace {

constexpr std::string_view kStartHtmlKey = "StartHTML:";
// The header's lines end at a carriage return or a line feed; a zero also ends the value.
constexpr std::string_view kValueEnds = std::string_view("\r\n\0", 3);
constexpr uint32_t kHtmlSignature = 0x73726556;  // "Vers", the start of "Version:"
constexpr int32_t kImpliedSourceId = 0xC004;

bool StartsWithVersion(std::span<const uint8_t> data) {
  // The size test comes first so that the four reads stay in range. The last byte is widened to
  // unsigned before its shift, because 0x80 or more shifted by 24 does not fit a signed int.
  return data.size() >= 4 &&
         (data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24)) == kHtmlSignature;
}

// Byte offset in well-formed UTF-8 of the character with the given index, or npos past the end.
size_t OffsetOfCharacter(std::string_view text, int64_t index) {
  size_t offset = 0;
  for (int64_t i = 0; i < index; ++i) {
    // The end is tested only before a step, so an index equal to the character count yields
    // text.size(): for "ab", index 2 gives 2 and index 3 gives npos.
    if (offset >= text.size()) return std::string_view::npos;
    const auto lead = static_cast<uint8_t>(text[offset]);
    // The lead byte alone decides the step: 0xC3 is below 0xE0 and moves 2 bytes. A sequence cut
    // short at the end would step past the text, which the caller checks for.
    offset += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  return offset;
}

}  // namespace

int32_t ClipboardDataObject::NextObject(std::vector<uint8_t>&) {
  throw NotImplementedError("ClipboardDataObject::NextObject is not implemented");
}
int32_t ClipboardDataObject::BeginObjects() {
  throw NotImplementedError("ClipboardDataObject::BeginObjects is not implemented");
}
void ClipboardDataObject::EndStream() { throw NotImplementedError("ClipboardDataObject::EndStream is not implemented"); }
std::vector<uint8_t> ClipboardDataObject::ReadStream(int32_t) {
  throw NotImplementedError("ClipboardDataObject::ReadStream is not implemented");
}
int32_t ClipboardDataObject::BeginStream(ClipboardFormat&) {
  throw NotImplementedError("ClipboardDataObject::BeginStream is not implemented");
}
int32_t ClipboardDataObject::RegisterFormatName(const std::string&) {
  throw NotImplementedError("ClipboardDataObject::RegisterFormatName is not implemented");
}
int32_t ClipboardDataObject::GetFormatId(const platform::DeviceClipboardItem&) {
  throw NotImplementedError("ClipboardDataObject::GetFormatId is not implemented");
}

int32_t ClipboardDataObject::AddFormat(std::shared_ptr<ClipboardFormat> format) {
  ReentrantLockGuard guard(lock_, true);
  // The caller's object joins the list, and stays shared with the caller, only when nothing
  // matches. On a match its fields are copied into the existing entry, which keeps its place in
  // the order.
  if (auto existing = ClipboardFormat::Find(formats_, *format)) {
    existing->CopyFrom(*format);
  } else {
    formats_.push_back(std::move(format));
  }
  return 0;
}

int32_t ClipboardDataObject::AddFormat(uint16_t id, std::optional<std::string> name, int32_t aspect, int32_t tymed,
                                       int32_t size, int32_t index, bool isLocal) {
  auto format = std::make_shared<ClipboardFormat>();
  format->Id = id;
  format->Name = std::move(name);
  format->Aspect = aspect;
  format->Tymed = tymed;
  format->Size = size;
  format->Index = index;
  format->IsLocal = isLocal;
  return AddFormat(std::move(format));
}

int32_t ClipboardDataObject::SetData(const ClipboardFormat& format, std::vector<uint8_t> data) {
  ReentrantLockGuard guard(lock_, true);
  auto entry = ClipboardFormat::Find(formats_, format);
  if (!entry) return 0;
  // A query without a name borrows the entry's, so data set by id alone still gets the HTML
  // treatment.
  const auto& name = format.Name && !format.Name->empty() ? format.Name : entry->Name;
  if (name == clipboard_names::kHtmlFormat && StartsWithVersion(data)) {
    // Extraction finishes before the assignment, so a throw leaves the old buffer in place and the
    // guard releases the lock.
    entry->Data = std::make_shared<const std::vector<uint8_t>>(ExtractHtml(data));
  } else {
    entry->Data = std::make_shared<const std::vector<uint8_t>>(std::move(data));
  }
  return 0;
}

std::shared_ptr<const std::vector<uint8_t>> ClipboardDataObject::GetData(const ClipboardFormat& format) const {
  ReentrantLockGuard guard(lock_, true);
  auto entry = ClipboardFormat::Find(formats_, format);
  // Null means either that no entry matches or that the entry has no data yet.
  return entry ? entry->Data : nullptr;
}

std::shared_ptr<ClipboardFormat> ClipboardDataObject::GetFormat(const ClipboardFormat& format) const {
  ReentrantLockGuard guard(lock_, true);
  return ClipboardFormat::Find(formats_, format);
}

std::vector<std::shared_ptr<ClipboardFormat>> ClipboardDataObject::Formats() const {
  ReentrantLockGuard guard(lock_, true);
  // Only the pointers are copied: later additions do not show in the result, but changes to an
  // entry do.
  return formats_;
}

bool ClipboardDataObject::Reset() {
  ReentrantLockGuard guard(lock_, true);
  cursor_ = 0;
  return true;
}

bool ClipboardDataObject::Next(std::shared_ptr<ClipboardFormat>& format) {
  ReentrantLockGuard guard(lock_, true);
  if (cursor_ < 0 || static_cast<size_t>(cursor_) >= formats_.size()) {
    format.reset();
    return false;
  }
  // The cursor is an index, so growth of the list cannot invalidate it, and a format appended
  // during a walk is still reached.
  format = formats_[static_cast<size_t>(cursor_++)];
  return true;
}

void ClipboardDataObject::SetSizeLimit(uint16_t formatId, int32_t limit) {
  ReentrantLockGuard guard(lock_, true);
  sizeLimits_[formatId] = limit;
}

void ClipboardDataObject::SetDefaultSizeLimit(int32_t limit) {
  ReentrantLockGuard guard(lock_, true);
  defaultSizeLimit_ = limit;
}

int32_t ClipboardDataObject::SizeLimitFor(uint16_t formatId) const {
  ReentrantLockGuard guard(lock_, true);
  const auto found = sizeLimits_.find(formatId);
  return found != sizeLimits_.end() ? found->second : defaultSizeLimit_;
}

std::vector<uint8_t> ClipboardDataObject::ExtractHtml(std::span<const uint8_t> bytes) {
  const std::string text = foundation::SharedTextEncoding::Decode(bytes);
  const size_t key = text.find(kStartHtmlKey);
  if (key == std::string::npos) return {bytes.begin(), bytes.end()};
  const size_t valueStart = key + kStartHtmlKey.size();
  // The search covers a zero byte as well, which is why kValueEnds is built with an explicit
  // length of 3; without it the constructor would stop at that zero.
  const size_t valueEnd = text.find_first_of(kValueEnds, valueStart);
  if (valueEnd == std::string::npos) return {bytes.begin(), bytes.end()};

  const std::string_view value(text.data() + valueStart, valueEnd - valueStart);
  int32_t start = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), start);
  // Requiring the parse to reach the end rejects trailing characters such as "12x". A number too
  // large for int32_t also lands here, as a parse error, not in the range checks below.
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
    throw std::invalid_argument("StartHTML value is not a decimal number");
  }
  if (start < 0) throw std::out_of_range("StartHTML value is negative");
  const size_t offset = OffsetOfCharacter(text, start);
  // An offset equal to the size passes and yields an empty result.
  if (offset == std::string_view::npos || offset > text.size()) {
    throw std::out_of_range("StartHTML value lies beyond the end of the data");
  }
  return {text.begin() + static_cast<std::ptrdiff_t>(offset), text.end()};
}

uint32_t ClipboardDataObject::BuildFormatMask(const std::vector<platform::DeviceClipboardItem>& items,
                                              std::map<int32_t, platform::DeviceClipboardItem>* registered) {
  uint32_t mask = 0;
  for (const auto& item : items) {
    const int32_t id = GetFormatId(item);
    // Id 0 sets no bit. Ids 1 and 13 together give 0x2 | 0x2000 = 0x2002.
    if (id >= 1 && id <= 31) mask |= 1u << id;
    // The first item seen for an id is kept; later ones with the same id are ignored.
    if (static_cast<uint32_t>(id) >= ClipboardFormat::kFirstRegisteredId && registered != nullptr &&
        !registered->contains(id)) {
      registered->emplace(id, item);
    }
  }
  return mask;
}

bool ClipboardDataObject::IsFormatBitSet(int32_t bit, uint32_t mask) {
  // The range test has to precede the shift, since shifting a 32-bit value by a negative count or
  // by 32 or more is undefined.
  return bit >= 0 && bit <= 31 && (mask & (1u << bit)) != 0;
}

void ClipboardDataObject::SetFormatBit(uint32_t& mask, int32_t bit) {
  if (bit >= 0 && bit < 32) mask |= 1u << bit;
}

bool ClipboardDataObject::IsImpliedFormat(int32_t id, uint32_t mask,
                                          const std::map<int32_t, platform::DeviceClipboardItem>* registered) {
  if (id == kImpliedSourceId) return false;
  // Id 2 depends on bit 8 alone, whatever the map holds; the ids that reach the next line depend
  // on the map alone.
  if (id == 2) return IsFormatBitSet(8, mask);
  return registered != nullptr && registered->contains(kImpliedSourceId);
}

bool ClipboardDataObject::MatchesAnyMask(uint32_t value) {
  for (const uint32_t mask : {kTextMask, kPictureMask, kFileMask, kSoundMask}) {
    if ((value & mask) != 0) return true;
  }
  return false;
}

}  // namespace tarvex::messaging
