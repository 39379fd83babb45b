/*
 * Converts between records, texts or byte runs and their wire form. EncodeText builds on
 * CopyBytes, which zero-fills a field of fixed capacity and throws when the bytes do not fit.
 * WriteTextAt writes into the caller's buffer instead and reports a misfit by its return value.
 */
#include "netclient/wire/wire_codec.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/common/shared_text_encoding.h"

namespace tarvex::netclient {

using foundation::SharedTextEncoding;

std::vector<uint8_t> WireCodec::ToBytes(int32_t length, const WireRecord& record) {
  const auto layout = record.Layout();
  if (length < 0 || static_cast<size_t>(length) > layout.size()) {
    throw std::invalid_argument("record length outside its layout");
  }
  return {layout.begin(), layout.begin() + length};
}

std::vector<uint8_t> WireCodec::EncodeText(int32_t capacity, std::string_view text, int32_t& used) {
  auto bytes = SharedTextEncoding::Encode(text);
  // The terminator counts against the capacity, so a field of 240 holds at most 239 bytes of
  // encoded text.
  bytes.push_back(0);
  auto field = CopyBytes(capacity, bytes);
  // Counts the terminator, and is set only once CopyBytes has accepted the bytes.
  used = static_cast<int32_t>(bytes.size());
  return field;
}

std::vector<uint8_t> WireCodec::CopyBytes(int32_t capacity, std::span<const uint8_t> bytes) {
  if (capacity < 0 || bytes.size() > static_cast<size_t>(capacity)) {
    throw std::invalid_argument("bytes do not fit their field");
  }
  std::vector<uint8_t> field(static_cast<size_t>(capacity), 0);
  std::copy(bytes.begin(), bytes.end(), field.begin());
  return field;
}

std::string WireCodec::DecodeText(std::span<const uint8_t> field) {
  return SharedTextEncoding::DecodeUntilZero(field);
}

int32_t WireCodec::WriteTextAt(std::span<uint8_t> target, int32_t offset, std::string_view text) {
  auto bytes = SharedTextEncoding::Encode(text);
  bytes.push_back(0);
  // The offset is checked first so that the subtraction cannot wrap. With 10 bytes and offset 8,
  // "a" fits and gives 2, while "ab" needs 3 and gives 0 with the target untouched; a written text
  // gives at least 1.
  if (offset < 0 || static_cast<size_t>(offset) > target.size() || bytes.size() > target.size() - offset)
    return 0;
  std::copy(bytes.begin(), bytes.end(), target.begin() + offset);
  return static_cast<int32_t>(bytes.size());
}

}  // namespace tarvex::netclient
