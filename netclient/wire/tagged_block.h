#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarvex::netclient {

// One item of the block list that control records 0x80 and 0x81 carry. On the wire: u16 tag (little-endian),
// u8 data length n, then n data bytes; items follow each other without separator, and a tag of 0 (or the zero
// padding of 0x80) ends the list.
struct TaggedBlock {
  uint16_t Tag = 0;
  std::vector<uint8_t> Data;

  friend bool operator==(const TaggedBlock&, const TaggedBlock&) = default;

  // Appends the item's wire form; data over 255 bytes is refused (std::invalid_argument).
  static void AppendTo(std::vector<uint8_t>& list, const TaggedBlock& block);

  // Reads the items of a received list, tracing each at category 0x200. False when an item runs past the end
  // of the list (a lying length from the peer); `blocks` then holds the items read before it.
  static bool TryParseList(std::span<const uint8_t> list, std::vector<TaggedBlock>& blocks);
};

}  // namespace tarvex::netclient
