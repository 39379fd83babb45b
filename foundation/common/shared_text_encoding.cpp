#include "foundation/common/shared_text_encoding.h"

#include <algorithm>

namespace tarvex::foundation {

namespace {

constexpr uint8_t kReplacement[] = {0xEF, 0xBF, 0xBD};  // U+FFFD

// Copies the well-formed sequences of `in` to `out` and puts U+FFFD in place of each maximal ill-formed
// subpart. The ranges of the second byte follow the well-formed table of the Unicode standard (3.9), which
// rules out overlong forms, surrogates and values above U+10FFFF in one check.
template <class Output>
void AppendWellFormed(std::span<const uint8_t> in, Output& out) {
  out.reserve(out.size() + in.size());
  const size_t size = in.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = in[i];
    if (lead < 0x80) {
      // Copy the whole ASCII run at once; it is by far the common case.
      size_t end = i + 1;
      while (end < size && in[end] < 0x80) ++end;
      out.insert(out.end(), in.begin() + i, in.begin() + end);
      i = end;
      continue;
    }
    size_t need = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (need == 0) {
      out.insert(out.end(), std::begin(kReplacement), std::end(kReplacement));
      ++i;
      continue;
    }
    size_t taken = 1;
    while (taken <= need && i + taken < size) {
      const uint8_t b = in[i + taken];
      const bool fits = taken == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
      if (!fits) break;
      ++taken;
    }
    if (taken == need + 1) {
      out.insert(out.end(), in.begin() + i, in.begin() + i + taken);
    } else {
      out.insert(out.end(), std::begin(kReplacement), std::end(kReplacement));
    }
    i += taken;
  }
}

}  // namespace

std::vector<uint8_t> SharedTextEncoding::Encode(std::string_view text) {
  std::vector<uint8_t> bytes;
  AppendWellFormed(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), bytes);
  return bytes;
}

std::string SharedTextEncoding::Decode(std::span<const uint8_t> bytes) {
  std::string text;
  AppendWellFormed(bytes, text);
  return text;
}

std::string SharedTextEncoding::DecodeUntilZero(std::span<const uint8_t> bytes) {
  const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return Decode(bytes.first(static_cast<size_t>(zero - bytes.begin())));
}

}  // namespace tarvex::foundation
