/*
 * Stores tagged values in one flat buffer, each item a little-endian header of 16-bit tag and
 * 16-bit length followed by the value. `wholeLength_` marks the end of the last complete item;
 * bytes after it are an incomplete tail, kept until an append cuts it off. Lookups walk the items
 * from the front and take the first with the tag. The Add methods append without looking for an
 * existing item, while the Set methods remove the first match and then append.
 */
#include "foundation/common/property_list.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

#include "foundation/common/shared_text_encoding.h"

namespace tarvex::foundation {

namespace {

// Two bytes of tag, then two of value length; the length does not count the header.
constexpr size_t kHeaderSize = 4;
// Offsets are reported as signed 32-bit values, so a buffer may not outgrow them.
constexpr size_t kMaxBufferSize = static_cast<size_t>(std::numeric_limits<int32_t>::max());

void CheckTag(int32_t tag) {
  if (tag < 0 || tag > 0xFFFF) throw std::out_of_range("property-list tag outside 0..65535");
}

void CheckValueLength(size_t length) {
  if (length > static_cast<size_t>(PropertyList::kMaxValueLength)) {
    throw std::length_error("property-list value longer than 65535 bytes");
  }
}

uint16_t ReadU16(const std::vector<uint8_t>& bytes, size_t at) {
  // The low byte comes first: 34 12 reads as 0x1234.
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint64_t ReadLittleEndian(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  // Goes from the last byte to the first, so the first ends up lowest: 01 02 gives 0x02, then
  // 0x0201. The index is tested before it is decremented, which ends the loop at zero without
  // wrapping.
  for (size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

template <size_t N>
std::array<uint8_t, N> LittleEndian(uint64_t value) {
  std::array<uint8_t, N> bytes{};
  // With N = 4, 0x0102 becomes 02 01 00 00.
  for (size_t i = 0; i < N; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

// The end of the whole item that starts at `at`, or 0 when its header or value runs past the end.
size_t WholeItemEnd(const std::vector<uint8_t>& bytes, size_t at) {
  // The position is compared first because the subtraction would wrap for one past the end.
  if (at > bytes.size() || bytes.size() - at < kHeaderSize) return 0;
  // For 01 00 02 00 AA BB at position 0 the end is 0 + 4 + 2 = 6. A real end is at least 4, which
  // leaves 0 free to mean "no whole item".
  const size_t end = at + kHeaderSize + ReadU16(bytes, at + 2);
  return end <= bytes.size() ? end : 0;
}

// Stops at the first item that is cut short: one six-byte item followed by three stray bytes
// measures 6.
size_t MeasureWholeItems(const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (size_t end = WholeItemEnd(bytes, at)) at = end;
  return at;
}

std::vector<uint8_t> CopyRange(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxBufferSize) throw std::length_error("property-list buffer too large");
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

PropertyList::PropertyList(std::span<const uint8_t> bytes) : buffer_(CopyRange(bytes)) {
  wholeLength_ = MeasureWholeItems(buffer_);
}

PropertyList::PropertyList(std::span<const uint8_t> bytes, int32_t offset, int32_t count) {
  // The offset is checked before it is subtracted from the size, so the remaining length cannot
  // wrap.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) > bytes.size() ||
      static_cast<size_t>(count) > bytes.size() - static_cast<size_t>(offset)) {
    throw std::out_of_range("property-list range outside the given bytes");
  }
  buffer_ = CopyRange(bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(count)));
  wholeLength_ = MeasureWholeItems(buffer_);
}

int32_t PropertyList::Count() const {
  int32_t count = 0;
  // Headers can be read unchecked here, as everything below `wholeLength_` consists of complete
  // items. Items that repeat a tag are counted separately.
  for (size_t at = 0; at < wholeLength_; at += kHeaderSize + ReadU16(buffer_, at + 2)) ++count;
  return count;
}

// Start with a cursor of 0 and pass it back unchanged. An item with a two-byte value at 0 gives
// value offset 4 and moves the cursor to 6. At the end, or on a cursor that is negative or past
// the buffer, it returns false and leaves the cursor alone.
bool PropertyList::MoveNext(int32_t& cursor, int32_t& tag, int32_t& valueOffset, int32_t& length) const {
  tag = 0;
  valueOffset = -1;
  length = 0;
  if (cursor < 0) return false;
  const auto at = static_cast<size_t>(cursor);
  // The cursor comes from the caller, so the item's bounds are checked anew on every step.
  const size_t end = WholeItemEnd(buffer_, at);
  if (end == 0) return false;
  tag = ReadU16(buffer_, at);
  length = ReadU16(buffer_, at + 2);
  valueOffset = cursor + static_cast<int32_t>(kHeaderSize);
  cursor = static_cast<int32_t>(end);
  return true;
}

std::optional<PropertyListItem> PropertyList::Find(int32_t tag) const {
  CheckTag(tag);
  for (size_t at = 0; at < wholeLength_;) {
    const uint16_t itemTag = ReadU16(buffer_, at);
    const uint16_t length = ReadU16(buffer_, at + 2);
    // The offset is that of the item's header; the value starts four bytes later.
    if (itemTag == tag) return PropertyListItem{static_cast<int32_t>(at), itemTag, length};
    at += kHeaderSize + length;
  }
  return std::nullopt;
}

// Returns a view into the buffer, valid only until the list is next changed.
std::span<const uint8_t> PropertyList::ValueOf(const PropertyListItem& item) const {
  return std::span(buffer_).subspan(static_cast<size_t>(item.Offset) + kHeaderSize,
                                    static_cast<size_t>(item.Length));
}

bool PropertyList::TryGetBytes(int32_t tag, std::vector<uint8_t>& value) const {
  value.clear();
  const auto item = Find(tag);
  if (!item) return false;
  const auto bytes = ValueOf(*item);
  value.assign(bytes.begin(), bytes.end());
  return true;
}

bool PropertyList::TryGetString(int32_t tag, std::string& value) const {
  value.clear();
  const auto item = Find(tag);
  if (!item) return false;
  value = SharedTextEncoding::Decode(ValueOf(*item));
  return true;
}

bool PropertyList::TryGetInt32(int32_t tag, int32_t& value) const {
  uint32_t raw = 0;
  const bool found = TryGetUInt32(tag, raw);
  // The bits are kept as they are, so FF FF FF FF reads as -1. When nothing is found `raw` is 0,
  // and so is the result.
  value = static_cast<int32_t>(raw);
  return found;
}

bool PropertyList::TryGetUInt32(int32_t tag, uint32_t& value) const {
  value = 0;
  const auto item = Find(tag);
  // A value of another length counts as missing; it is neither widened nor cut.
  if (!item || item->Length != 4) return false;
  value = static_cast<uint32_t>(ReadLittleEndian(ValueOf(*item)));
  return true;
}

bool PropertyList::TryGetBool(int32_t tag, bool& value) const {
  uint32_t raw = 0;
  const bool found = TryGetUInt32(tag, raw);
  // Any non-zero value reads as true, not just the all-ones pattern that AddBool writes.
  value = raw != 0;
  return found;
}

bool PropertyList::TryGetInt64(int32_t tag, int64_t& value) const {
  value = 0;
  const auto item = Find(tag);
  if (!item || item->Length != 8) return false;
  value = static_cast<int64_t>(ReadLittleEndian(ValueOf(*item)));
  return true;
}

bool PropertyList::TryGetList(int32_t tag, PropertyList& value) const {
  // `value` may be this very list, so it is cleared or replaced only after the lookup.
  const auto item = Find(tag);
  if (!item) {
    value.Clear();
    return false;
  }
  // The nested list copies its bytes before the assignment, which may free the buffer they are
  // viewed in.
  PropertyList nested(ValueOf(*item));
  value = std::move(nested);
  return true;
}

int32_t PropertyList::TryGetValueRange(int32_t tag, int32_t& length) const {
  length = 0;
  const auto item = Find(tag);
  if (!item) return -1;
  length = item->Length;
  // An empty value still has an offset, so absence shows as -1 and not as a length of 0.
  return item->Offset + static_cast<int32_t>(kHeaderSize);
}

void PropertyList::Append(int32_t tag, std::span<const uint8_t> value) {
  CheckTag(tag);
  CheckValueLength(value.size());
  AppendChecked(tag, value);
}

void PropertyList::AppendChecked(int32_t tag, std::span<const uint8_t> value) {
  // The stored length never exceeds the limit, so the subtraction cannot wrap. The check comes
  // before any change to the buffer.
  if (kMaxBufferSize - wholeLength_ < kHeaderSize + value.size()) {
    throw std::length_error("property-list buffer too large");
  }
  // The value may be a view of this list's own buffer (a list added to itself); growing would move it.
  const std::less<const uint8_t*> before;
  // Compared through std::less, which orders unrelated pointers consistently where the built-in
  // operator need not.
  const bool aliased = !value.empty() && !buffer_.empty() && !before(value.data(), buffer_.data()) &&
                       before(value.data(), buffer_.data() + buffer_.size());
  std::vector<uint8_t> copy;
  if (aliased) {
    copy.assign(value.begin(), value.end());
    value = copy;
  }
  // Cuts off an incomplete tail, behind which the new item could not be reached by walking. This
  // comes after the copy, as the value may view that tail.
  buffer_.resize(wholeLength_);
  // Tag and length are packed into one number: tag 1 with two bytes gives 0x00020001, stored as 01
  // 00 02 00.
  const auto header =
      LittleEndian<4>(static_cast<uint32_t>(tag) | (static_cast<uint32_t>(value.size()) << 16));
  buffer_.insert(buffer_.end(), header.begin(), header.end());
  buffer_.insert(buffer_.end(), value.begin(), value.end());
  wholeLength_ = buffer_.size();
}

void PropertyList::AddString(int32_t tag, std::string_view text) {
  Append(tag, SharedTextEncoding::Encode(text));
}
void PropertyList::AddInt32(int32_t tag, int32_t value) {
  Append(tag, LittleEndian<4>(static_cast<uint32_t>(value)));
}
void PropertyList::AddUInt32(int32_t tag, uint32_t value) {
  Append(tag, LittleEndian<4>(value));
}
void PropertyList::AddBool(int32_t tag, bool value) {
  Append(tag, LittleEndian<4>(value ? 0xFFFFFFFFu : 0u));
}
void PropertyList::AddInt64(int32_t tag, int64_t value) {
  Append(tag, LittleEndian<8>(static_cast<uint64_t>(value)));
}
void PropertyList::AddList(int32_t tag, const PropertyList& list) {
  // A nested list is stored as an ordinary value, so it too is limited to 65535 bytes.
  Append(tag, list.Buffer());
}

// Removes only the first match; a later item with the same tag is then the one Find returns. Items
// behind the removed one move forward, so offsets obtained earlier no longer hold.
void PropertyList::Remove(int32_t tag) {
  const auto item = Find(tag);
  if (!item) return;
  const auto begin = buffer_.begin() + item->Offset;
  buffer_.erase(begin, begin + static_cast<std::ptrdiff_t>(kHeaderSize) + item->Length);
  // Reduced by the item's size and not set to the buffer's, which may still include an incomplete
  // tail.
  wholeLength_ -= kHeaderSize + static_cast<size_t>(item->Length);
}

void PropertyList::Replace(int32_t tag, std::span<const uint8_t> value) {
  // Both checks come before the removal, so a bad tag or an overlong value leaves the old item in
  // place.
  CheckTag(tag);
  CheckValueLength(value.size());
  // Removing shifts this list's own bytes, so a value that views them is copied first.
  const std::vector<uint8_t> copy(value.begin(), value.end());
  Remove(tag);
  // The new item goes to the end, wherever the old one stood.
  AppendChecked(tag, copy);
}

void PropertyList::SetBytes(int32_t tag, std::span<const uint8_t> value) {
  Replace(tag, value);
}
void PropertyList::SetString(int32_t tag, std::string_view text) {
  Replace(tag, SharedTextEncoding::Encode(text));
}
void PropertyList::SetInt32(int32_t tag, int32_t value) {
  Replace(tag, LittleEndian<4>(static_cast<uint32_t>(value)));
}
void PropertyList::SetUInt32(int32_t tag, uint32_t value) {
  Replace(tag, LittleEndian<4>(value));
}
void PropertyList::SetBool(int32_t tag, bool value) {
  Replace(tag, LittleEndian<4>(value ? 0xFFFFFFFFu : 0u));
}
void PropertyList::SetInt64(int32_t tag, int64_t value) {
  Replace(tag, LittleEndian<8>(static_cast<uint64_t>(value)));
}
void PropertyList::SetList(int32_t tag, const PropertyList& list) {
  // If `list` is this list, the stored value holds its bytes from before the removal, old item
  // included.
  Replace(tag, list.Buffer());
}

void PropertyList::Clear() {
  buffer_.clear();
  wholeLength_ = 0;
}

}  // namespace tarvex::foundation
