/*
 * Converts between a DropFiles value and the bytes of a dropped-file list. Writing covers the
 * fixed header alone, while Parse reads the header, settles where the list starts and then splits
 * it into names at zero bytes or zero units.
 */
#include "messaging/clipboard/drop_files.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/common/shared_text_encoding.h"
#include "messaging/clipboard/little_endian.h"
#include "messaging/clipboard/utf16_le_text.h"

namespace tarvex::messaging {

using namespace little_endian;

std::vector<uint8_t> DropFiles::ToBytes() const {
  std::vector<uint8_t> bytes(Size);
  WriteU32(bytes, 0, FilesOffset);
  WriteI32(bytes, 4, X);
  WriteI32(bytes, 8, Y);
  WriteI32(bytes, 12, NonClient);
  WriteI32(bytes, 16, Wide);
  return bytes;
}

DropFiles DropFiles::Parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < static_cast<size_t>(Size)) throw std::invalid_argument("DROPFILES data is shorter than its header");
  DropFiles result;
  result.FilesOffset = ReadU32(bytes, 0);
  result.X = ReadI32(bytes, 4);
  result.Y = ReadI32(bytes, 8);
  result.NonClient = ReadI32(bytes, 12);
  result.Wide = ReadI32(bytes, 16);

  // An offset into the header or past the end cannot be the list; the list then follows the header.
  const size_t start = result.FilesOffset >= static_cast<uint32_t>(Size) && result.FilesOffset <= bytes.size()
                           ? result.FilesOffset
                           : static_cast<size_t>(Size);
  // The start is between 20 and the data size, so the subspan is valid and may be empty.
  const auto list = bytes.subspan(start);
  if (result.Wide != 0) {
    // The division drops an odd last byte.
    const size_t units = list.size() / 2;
    size_t nameStart = 0;
    for (size_t i = 0; i < units; ++i) {
      if (list[2 * i] != 0 || list[2 * i + 1] != 0) continue;
      // A terminator right at the start of a name is the empty name that ends the list. For the
      // units 'a' 'b' 0 0, the zero at 2 yields "ab" and moves nameStart to 3, where the next zero
      // stops the loop.
      if (i == nameStart) break;
      result.Files.push_back(Utf16LeText::Decode(list.subspan(2 * nameStart, 2 * (i - nameStart))));
      nameStart = i + 1;
    }
  } else {
    size_t nameStart = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] != 0) continue;
      if (i == nameStart) break;
      result.Files.push_back(foundation::SharedTextEncoding::Decode(list.subspan(nameStart, i - nameStart)));
      nameStart = i + 1;
    }
  }
  return result;
}

}  // namespace tarvex::messaging
