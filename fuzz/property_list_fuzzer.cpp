// Feeds arbitrary bytes to PropertyList as a peer's row and checks that every read stays inside the buffer,
// that the reads agree with each other, and that writes keep the list readable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "foundation/common/property_list.h"
#include "foundation/common/shared_text_encoding.h"

using tarvex::foundation::PropertyList;
using tarvex::foundation::SharedTextEncoding;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  PropertyList list(bytes);

  // Walk: every item lies inside the buffer; the walk re-appended gives the whole-item prefix back.
  PropertyList rebuilt;
  int32_t cursor = 0;
  int32_t tag = 0, valueOffset = 0, length = 0;
  int32_t walked = 0;
  while (list.MoveNext(cursor, tag, valueOffset, length)) {
    Check(valueOffset >= 4 && length >= 0 && static_cast<size_t>(valueOffset) + length <= size);
    rebuilt.Append(tag, bytes.subspan(static_cast<size_t>(valueOffset), static_cast<size_t>(length)));
    ++walked;

    const auto item = list.Find(tag);
    Check(item.has_value() && item->Offset + 4 <= valueOffset);
    std::vector<uint8_t> value;
    std::string text;
    int32_t i32 = 0;
    int64_t i64 = 0;
    bool flag = false;
    PropertyList nested;
    Check(list.TryGetBytes(tag, value) && value.size() == static_cast<size_t>(item->Length));
    Check(list.TryGetString(tag, text));
    Check(list.TryGetInt32(tag, i32) == (item->Length == 4));
    Check(list.TryGetInt64(tag, i64) == (item->Length == 8));
    Check(list.TryGetBool(tag, flag) == (item->Length == 4));
    Check(list.TryGetList(tag, nested) && nested.Buffer() == value);
    Check(nested.Count() >= 0);
  }
  Check(walked == list.Count());
  Check(rebuilt.Buffer().size() == static_cast<size_t>(cursor));
  Check(std::equal(rebuilt.Buffer().begin(), rebuilt.Buffer().end(), bytes.begin()));

  // Lookups of any tag, present or not, answer without reading outside the buffer.
  for (int32_t probe : {0, 1, 0xFFFF, size > 1 ? data[0] | (data[1] << 8) : 7}) {
    int32_t rangeLength = 0;
    const int32_t offset = list.TryGetValueRange(probe, rangeLength);
    Check(offset == -1 || static_cast<size_t>(offset) + rangeLength <= size);
  }

  // Writes keep the list whole and readable.
  if (walked > 0) {
    int32_t first = 0;
    int32_t firstTag = 0;
    list.MoveNext(first, firstTag, valueOffset, length);
    list.SetInt32(firstTag, 42);
    // The set item moved to the end; an earlier duplicate of the tag may still answer lookups.
    const auto& buffer = list.Buffer();
    Check(list.Count() == walked && buffer.size() >= 8);
    Check(buffer[buffer.size() - 8] == (firstTag & 0xFF) && buffer[buffer.size() - 4] == 42);
  }
  list.AddString(0x7777, SharedTextEncoding::Decode(bytes.first(std::min<size_t>(size, 64))));
  if (list.Buffer().size() <= PropertyList::kMaxValueLength) list.AddList(0x7778, list);
  int32_t end = 0;
  while (list.MoveNext(end, tag, valueOffset, length)) {
  }
  Check(static_cast<size_t>(end) == list.Buffer().size());

  // Decoding is total and its output is already well-formed.
  const std::string text = SharedTextEncoding::Decode(bytes);
  const std::vector<uint8_t> encoded = SharedTextEncoding::Encode(text);
  Check(encoded.size() == text.size() &&
        std::equal(encoded.begin(), encoded.end(), text.begin(),
                   [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
  Check(SharedTextEncoding::DecodeUntilZero(bytes).size() <= text.size());
  return 0;
}
