// Feeds a peer's bytes to the desktop clipboard layouts: the dropped-file list, the virtual-file record and
// the virtual-file group and the HTML payload header. Checks that every read stays inside the data, that only the documented errors
// escape, and that what is read can be written and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#include "messaging/clipboard/clipboard_data_object.h"
#include "messaging/clipboard/drop_files.h"
#include "messaging/clipboard/file_descriptor.h"
#include "messaging/clipboard/utf16_le_text.h"

using tarvex::messaging::ClipboardDataObject;
using tarvex::messaging::DropFiles;
using tarvex::messaging::FileDescriptor;
using tarvex::messaging::Utf16LeText;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);

  if (size >= static_cast<size_t>(DropFiles::Size)) {
    const DropFiles list = DropFiles::Parse(bytes);
    // Every name took at least one character and its terminator.
    Check(list.Files.size() <= size / 2);
    for (const auto& name : list.Files) Check(!name.empty());
    const auto header = list.ToBytes();
    Check(header.size() == 20 && std::equal(header.begin(), header.end(), bytes.begin()));
  } else {
    try {
      DropFiles::Parse(bytes);
      Check(false);
    } catch (const std::invalid_argument&) {
    }
  }

  try {
    const FileDescriptor record = FileDescriptor::FromBytes(bytes);
    // A record that was read can always be written, and reads back the same.
    const auto written = record.ToBytes();
    Check(written.size() == 592);
    const FileDescriptor again = FileDescriptor::FromBytes(written);
    Check(again.FileName == record.FileName && again.Flags == record.Flags &&
          again.LastWriteTime == record.LastWriteTime && again.Clsid == record.Clsid);
    Check(std::equal(written.begin(), written.begin() + 72, bytes.begin()));
  } catch (const std::invalid_argument&) {
  }

  try {
    const auto group = FileDescriptor::ParseGroup(bytes);
    Check(4 + group.size() * 592 <= size);
  } catch (const std::invalid_argument&) {
  }

  try {
    const auto body = ClipboardDataObject::ExtractHtml(bytes);
    Check(body.size() <= size * 3);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }

  // Decoding is total and its text encodes to units that decode to the same text.
  const auto text = Utf16LeText::Decode(bytes);
  Check(Utf16LeText::Decode(Utf16LeText::Encode(text)) == text);
  Check(Utf16LeText::UnitCount(text) * 2 == Utf16LeText::Encode(text).size());
  return 0;
}
