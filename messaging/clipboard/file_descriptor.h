#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvex::messaging {

// The FILEDESCRIPTORW record of a desktop clipboard's virtual-file list: 592 bytes, little-endian.
//
//   0   u32       dwFlags           Flags
//   4   16 bytes  clsid             Clsid (a GUID in its in-memory order, kept as the bytes stand)
//   20  i32 x 4   sizel, pointl     SizeX, SizeY, PointX, PointY
//   36  u32       dwFileAttributes  FileAttributes
//   40  i64 x 3   creation, last access, last write time (FILETIME as one 64-bit value)
//   64  u32       nFileSizeHigh     FileSizeHigh
//   68  u32       nFileSizeLow      FileSizeLow
//   72  520 bytes cFileName         260 UTF-16LE units, ended by a zero unit
struct FileDescriptor {
  static constexpr int32_t Size = 592;
  // The longest name that fits with its terminator.
  static constexpr size_t kMaxNameUnits = 259;

  uint32_t Flags = 0;
  std::array<uint8_t, 16> Clsid{};
  int32_t SizeX = 0;
  int32_t SizeY = 0;
  int32_t PointX = 0;
  int32_t PointY = 0;
  uint32_t FileAttributes = 0;
  int64_t CreationTime = 0;
  int64_t LastAccessTime = 0;
  int64_t LastWriteTime = 0;
  uint32_t FileSizeHigh = 0;
  uint32_t FileSizeLow = 0;
  // UTF-8 text.
  std::string FileName;

  // The 592 bytes. Throws std::invalid_argument for a name of more than 259 UTF-16 units or one holding a
  // zero character: neither could be read back as written.
  std::vector<uint8_t> ToBytes() const;

  // Reads the first 592 bytes. Throws std::invalid_argument for fewer bytes or a name field without a zero
  // unit.
  static FileDescriptor FromBytes(std::span<const uint8_t> bytes);

  // A FILEGROUPDESCRIPTORW: a u32 count, then that many records. Throws std::invalid_argument when the data
  // is shorter than the count says or a record cannot be read.
  static std::vector<FileDescriptor> ParseGroup(std::span<const uint8_t> bytes);
  static std::vector<uint8_t> GroupToBytes(const std::vector<FileDescriptor>& records);
};

}  // namespace tarvex::messaging
