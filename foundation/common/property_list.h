#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::foundation {

// One item as Find reports it: Offset is where its tag starts; the value starts at Offset + 4.
struct PropertyListItem {
  int32_t Offset = 0;
  int32_t Tag = 0;
  int32_t Length = 0;
};

// A tag-length-value list over one byte buffer. The buffer is a wire format shared with the peer:
//
//   item := tag (u16 LE) | length (u16 LE) | value (length bytes)
//   list := item*        (no header, count, terminator or padding; the empty list is zero bytes)
//
// Value forms: text = SharedTextEncoding bytes without terminator (an empty text is zero bytes);
// 32-bit signed or unsigned = 4 bytes LE; bool = 4 bytes, true 0xFFFFFFFF, false 0 (any non-zero reads as
// true); 64-bit = 8 bytes LE; nested list = the nested list's whole buffer. Several items may share a tag;
// lookups take the first.
//
// Buffers come from peers and are not validated on construction. Reads see only the whole items at the
// front of the buffer: a header cut short by the end, or a value whose length runs past the end, ends the
// walk there, so every reported item lies inside the buffer and a lookup of a missing or cut tag answers
// none. Nothing ever reads outside the buffer.
//
// Tags are 0..65535; any other tag is a caller error (std::out_of_range). A value of more than 65535 bytes
// cannot be described by its length field and is refused with std::length_error before anything changes.
//
// A list has no lock; it may be read from several threads at once only while nobody writes it.
class PropertyList {
 public:
  static constexpr int32_t kMaxValueLength = 65535;

  // The empty list.
  PropertyList() = default;
  // A copy of the bytes.
  explicit PropertyList(std::span<const uint8_t> bytes);
  // A copy of `count` bytes from `offset`; a range outside `bytes` throws std::out_of_range.
  PropertyList(std::span<const uint8_t> bytes, int32_t offset, int32_t count);

  // The list's own buffer (not a copy); valid until the list is next changed.
  const std::vector<uint8_t>& Buffer() const { return buffer_; }

  // Number of whole items, as MoveNext walks them from cursor 0.
  int32_t Count() const;

  // One enumeration step. Sets tag, valueOffset and length to 0, -1 and 0 first. When a whole item starts
  // at `cursor`, reports it, advances `cursor` past it and returns true; otherwise returns false and leaves
  // `cursor` unchanged. A true answer guarantees valueOffset + length <= Buffer().size().
  bool MoveNext(int32_t& cursor, int32_t& tag, int32_t& valueOffset, int32_t& length) const;

  // The first whole item with the tag, or none.
  std::optional<PropertyListItem> Find(int32_t tag) const;
  bool Contains(int32_t tag) const { return Find(tag).has_value(); }

  // Each TryGet first sets its out-value to empty or zero, then answers false when the tag is absent or the
  // value length does not fit the type (exactly 4 bytes for 32-bit and bool, exactly 8 for 64-bit).
  bool TryGetBytes(int32_t tag, std::vector<uint8_t>& value) const;
  // Ill-formed text bytes decode to U+FFFD; a zero-length value gives the empty text.
  bool TryGetString(int32_t tag, std::string& value) const;
  bool TryGetInt32(int32_t tag, int32_t& value) const;
  bool TryGetUInt32(int32_t tag, uint32_t& value) const;
  bool TryGetBool(int32_t tag, bool& value) const;
  bool TryGetInt64(int32_t tag, int64_t& value) const;
  // A new list that owns a copy of the value bytes.
  bool TryGetList(int32_t tag, PropertyList& value) const;
  // The value's offset in Buffer() and its length, or -1 with length 0 when the tag is absent.
  int32_t TryGetValueRange(int32_t tag, int32_t& length) const;

  // Appends one item at the end, never looking for an existing item with the tag. Bytes after the last
  // whole item (a cut tail from a peer) are dropped first, so the new item is always reachable.
  void Append(int32_t tag, std::span<const uint8_t> value);
  void AddString(int32_t tag, std::string_view text);
  void AddInt32(int32_t tag, int32_t value);
  void AddUInt32(int32_t tag, uint32_t value);
  void AddBool(int32_t tag, bool value);
  void AddInt64(int32_t tag, int64_t value);
  void AddList(int32_t tag, const PropertyList& list);

  // Removes the first item with the tag; nothing changes when there is none.
  void Remove(int32_t tag);

  // Remove of the tag, then the matching add: a set item always moves to the end of the list.
  // A refused value leaves the list unchanged.
  void SetBytes(int32_t tag, std::span<const uint8_t> value);
  void SetString(int32_t tag, std::string_view text);
  void SetInt32(int32_t tag, int32_t value);
  void SetUInt32(int32_t tag, uint32_t value);
  void SetBool(int32_t tag, bool value);
  void SetInt64(int32_t tag, int64_t value);
  void SetList(int32_t tag, const PropertyList& list);

  // Replaces the buffer by an empty one.
  void Clear();

 private:
  std::span<const uint8_t> ValueOf(const PropertyListItem& item) const;
  void AppendChecked(int32_t tag, std::span<const uint8_t> value);
  void Replace(int32_t tag, std::span<const uint8_t> value);

  std::vector<uint8_t> buffer_;
  // Bytes covered by the whole items at the front of buffer_; everything after is a cut tail.
  size_t wholeLength_ = 0;
};

}  // namespace tarvex::foundation
