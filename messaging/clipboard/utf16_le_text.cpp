/*
 * Converts text between UTF-8 and UTF-16LE one code point at a time. Encode and UnitCount walk
 * their input through the same ForEachCodePoint, so the count is half the number of bytes Encode
 * returns. Decode goes the other way, joining surrogate pairs before AppendUtf8 writes each
 * character.
 */
#include "messaging/clipboard/utf16_le_text.h"

#include "foundation/common/shared_text_encoding.h"

namespace tarvex::messaging {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Calls sink(codePoint) for each character of well-formed UTF-8 (SharedTextEncoding's output always is).
template <class Sink>
void ForEachCodePoint(std::string_view text, Sink&& sink) {
  // The loop below trusts every lead byte and does not check that the continuation bytes exist, so
  // raw input must pass through Decode first; a cut sequence would otherwise index past the end.
  const std::string wellFormed = foundation::SharedTextEncoding::Decode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  for (size_t i = 0; i < wellFormed.size();) {
    const auto lead = static_cast<uint8_t>(wellFormed[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask strips the length bits of the lead byte. E2 9C 93 has length 3 and starts as 2,
    // then becomes 0x9C and finally 0x2713.
    char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<uint8_t>(wellFormed[i + k]) & 0x3F);
    sink(value);
    i += length;
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::vector<uint8_t> Utf16LeText::Encode(std::string_view utf8) {
  std::vector<uint8_t> out;
  // Two bytes per input byte is enough: ASCII grows from 1 to 2, and a four-byte character stays
  // at 4.
  out.reserve(utf8.size() * 2);
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  ForEachCodePoint(utf8, [&](char32_t c) {
    if (c >= 0x10000) {
      // For U+1F600 the remainder 0xF600 splits into 0x3D and 0x200, giving D83D DE00.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  });
  return out;
}

size_t Utf16LeText::UnitCount(std::string_view utf8) {
  size_t units = 0;
  ForEachCodePoint(utf8, [&](char32_t c) { units += c >= 0x10000 ? 2 : 1; });
  return units;
}

std::string Utf16LeText::Decode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  const size_t units = bytes.size() / 2;
  auto at = [&](size_t i) -> uint32_t { return bytes[2 * i] | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8); };
  for (size_t i = 0; i < units; ++i) {
    const uint32_t u = at(i);
    // The bound is tested before at(i + 1), so a high surrogate in the last unit is not paired
    // with bytes beyond the span.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && at(i + 1) >= 0xDC00 && at(i + 1) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (at(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Only the unpaired unit is consumed; the next one is judged on its own and may still start
      // a pair.
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace tarvex::messaging
