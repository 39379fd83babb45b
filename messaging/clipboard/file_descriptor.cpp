/*
 * Converts file descriptors to and from their fixed 592-byte records, and lists of them to and
 * from a count followed by the records. Both directions use the same literal offsets, so a change
 * to one must be made in the other. The group functions rely on the single-record ones, and an
 * exception for one bad record ends the whole group.
 */
#include "messaging/clipboard/file_descriptor.h"

#include <algorithm>
#include <stdexcept>

#include "messaging/clipboard/little_endian.h"
#include "messaging/clipboard/utf16_le_text.h"

namespace tarvex::messaging {

using namespace little_endian;

namespace {
constexpr size_t kNameOffset = 72;
// 260 units of two bytes; 72 + 520 gives the record size of 592.
constexpr size_t kNameBytes = 520;
}  // namespace

std::vector<uint8_t> FileDescriptor::ToBytes() const {
  if (FileName.find('\0') != std::string::npos) throw std::invalid_argument("file name holds a zero character");
  const std::vector<uint8_t> name = Utf16LeText::Encode(FileName);
  // The length is checked after encoding because the limit counts UTF-16 units, not UTF-8 bytes.
  // 259 units take 518 of the 520 bytes, which leaves one zero unit.
  if (name.size() > 2 * kMaxNameUnits) throw std::invalid_argument("file name is longer than 259 UTF-16 units");

  std::vector<uint8_t> bytes(Size);
  WriteU32(bytes, 0, Flags);
  std::copy(Clsid.begin(), Clsid.end(), bytes.begin() + 4);
  WriteI32(bytes, 20, SizeX);
  WriteI32(bytes, 24, SizeY);
  WriteI32(bytes, 28, PointX);
  WriteI32(bytes, 32, PointY);
  WriteU32(bytes, 36, FileAttributes);
  WriteI64(bytes, 40, CreationTime);
  WriteI64(bytes, 48, LastAccessTime);
  WriteI64(bytes, 56, LastWriteTime);
  WriteU32(bytes, 64, FileSizeHigh);
  WriteU32(bytes, 68, FileSizeLow);
  // The zero fill after the name is its terminator.
  std::copy(name.begin(), name.end(), bytes.begin() + kNameOffset);
  return bytes;
}

FileDescriptor FileDescriptor::FromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < static_cast<size_t>(Size)) throw std::invalid_argument("FILEDESCRIPTORW data is too short");
  FileDescriptor result;
  result.Flags = ReadU32(bytes, 0);
  std::copy_n(bytes.begin() + 4, 16, result.Clsid.begin());
  result.SizeX = ReadI32(bytes, 20);
  result.SizeY = ReadI32(bytes, 24);
  result.PointX = ReadI32(bytes, 28);
  result.PointY = ReadI32(bytes, 32);
  result.FileAttributes = ReadU32(bytes, 36);
  result.CreationTime = ReadI64(bytes, 40);
  result.LastAccessTime = ReadI64(bytes, 48);
  result.LastWriteTime = ReadI64(bytes, 56);
  result.FileSizeHigh = ReadU32(bytes, 64);
  result.FileSizeLow = ReadU32(bytes, 68);

  // The size check above guarantees that this range exists.
  const auto field = bytes.subspan(kNameOffset, kNameBytes);
  size_t units = 0;
  while (units < kNameBytes / 2 && (field[2 * units] != 0 || field[2 * units + 1] != 0)) ++units;
  // Reaching 260 means no unit had both bytes zero.
  if (units == kNameBytes / 2) throw std::invalid_argument("FILEDESCRIPTORW name has no terminator");
  result.FileName = Utf16LeText::Decode(field.first(2 * units));
  return result;
}

std::vector<FileDescriptor> FileDescriptor::ParseGroup(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) throw std::invalid_argument("FILEGROUPDESCRIPTORW data is too short");
  // Dividing the data size avoids a product that could overflow. In 1188 bytes, (1188 - 4) / 592
  // allows 2 records, so a count of 3 is refused.
  const uint64_t count = ReadU32(bytes, 0);
  // The count is checked against the data before anything is allocated for it.
  if (count > (bytes.size() - 4) / static_cast<size_t>(Size)) {
    throw std::invalid_argument("FILEGROUPDESCRIPTORW count runs past the data");
  }
  std::vector<FileDescriptor> records;
  records.reserve(static_cast<size_t>(count));
  // Bytes after the last counted record are ignored.
  for (size_t i = 0; i < count; ++i) records.push_back(FromBytes(bytes.subspan(4 + i * Size, Size)));
  return records;
}

// An empty list gives just the four count bytes. A name that ToBytes refuses throws from here, and
// no partial group is returned.
std::vector<uint8_t> FileDescriptor::GroupToBytes(const std::vector<FileDescriptor>& records) {
  std::vector<uint8_t> bytes(4);
  WriteU32(bytes, 0, static_cast<uint32_t>(records.size()));
  for (const auto& record : records) {
    const auto one = record.ToBytes();
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

}  // namespace tarvex::messaging
