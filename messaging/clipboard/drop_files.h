#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvex::messaging {

// The DROPFILES header of a desktop clipboard's dropped-file list (CF_HDROP), followed by the names.
// Little-endian:
//
//   0  u32  pFiles   FilesOffset  where the name list starts
//   4  i32  pt.x     X            drop point
//   8  i32  pt.y     Y
//   12 i32  fNC      NonClient    non-client-area flag
//   16 i32  fWide    Wide         non-zero: names are UTF-16LE
//   FilesOffset: names, each ended by one zero character (one 0x00 byte narrow, one 0x0000 unit wide); the
//   list ends at an empty name or where no further terminator follows.
struct DropFiles {
  // The header only.
  static constexpr int32_t Size = 20;

  uint32_t FilesOffset = Size;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t NonClient = 0;
  int32_t Wide = 0;
  // The names, as UTF-8 texts.
  std::vector<std::string> Files;

  // Exactly the 20 header bytes; the names are not written.
  std::vector<uint8_t> ToBytes() const;

  // Reads the header and the names. The names start at FilesOffset when it lies inside the data and past the
  // header, else right after the header. With Wide set they are read as UTF-16LE (ended by a zero unit),
  // otherwise as UTF-8. A last name without its terminator is not read. Throws std::invalid_argument for
  // fewer than 20 bytes.
  static DropFiles Parse(std::span<const uint8_t> bytes);
};

}  // namespace tarvex::messaging
