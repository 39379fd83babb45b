/*
 * Writes and reads byte lists of tagged items: AppendTo adds one item at the end, and TryParseList
 * walks a list until a zero tag, the end of the bytes or an item that does not fit.
 */
#include "netclient/wire/tagged_block.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "foundation/common/hex_text.h"
#include "foundation/logging/log.h"
#include "netclient/errors/net_client_log.h"

namespace tarvex::netclient {

void TaggedBlock::AppendTo(std::vector<uint8_t>& list, const TaggedBlock& block) {
  // Checked before the first push_back, so a refused block leaves the list unchanged.
  if (block.Data.size() > 255) throw std::invalid_argument("a tagged block holds at most 255 data bytes");
  list.push_back(static_cast<uint8_t>(block.Tag));
  list.push_back(static_cast<uint8_t>(block.Tag >> 8));
  list.push_back(static_cast<uint8_t>(block.Data.size()));
  list.insert(list.end(), block.Data.begin(), block.Data.end());
}

bool TaggedBlock::TryParseList(std::span<const uint8_t> list, std::vector<TaggedBlock>& blocks) {
  const auto& log = NetClientLog::Component();
  // Asked once before the loop; the hex text of an item is built only when this is true.
  const bool trace =
      foundation::Log::IsWritten(foundation::LogLevel::kDebug, foundation::log_category::kConnection);
  size_t position = 0;
  while (position < list.size()) {
    const size_t left = list.size() - position;
    if (left < 2) return list[position] == 0;  // a lone padding byte ends the list
    const uint16_t tag = static_cast<uint16_t>(list[position] | list[position + 1] << 8);
    // Tested before a length byte is required, so two zero bytes are enough to end a list.
    if (tag == 0) return true;
    if (left < 3) return false;
    const size_t length = list[position + 2];
    if (length > left - 3) return false;
    TaggedBlock block{tag, {list.begin() + position + 3, list.begin() + position + 3 + length}};
    if (trace)
      log.Trace(foundation::log_category::kConnection, "block item: tag {0}, length {1}, value {2}", tag,
                length, foundation::HexText(block.Data));
    blocks.push_back(std::move(block));
    // For 05 00 02 AA BB the tag is 5, the length 2, and position moves on by 5.
    position += 3 + length;
  }
  return true;
}

}  // namespace tarvex::netclient
