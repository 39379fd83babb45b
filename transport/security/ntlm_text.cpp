/*
 * Converts between UTF-8 and the two text forms NTLM puts on the wire. Encoding reads one code
 * point at a time, optionally uppercases it and then writes UTF-16LE units or a single 8-bit
 * character; decoding goes the other way. Bad input never stops a conversion: it turns into U+FFFD
 * or '?' and reading carries on.
 */
#include "transport/security/ntlm_text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace tarvex::transport {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one code point from UTF-8 and advances; malformed or overlong forms give U+FFFD.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i++);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so it is read again as the start of the next character:
    // C3 41 gives U+FFFD and then 'A'.
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (byte(i++) & 0x3F);
  }
  // minimum catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 a two-byte form must
  // reach. Surrogates are refused as well, so the encoder never emits an unpaired one from its
  // input.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

char32_t ToUpper(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 0x20 : cp;
  // The C.UTF-8 locale carries the full simple case mapping without touching the process locale.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
}

void PutUnit(SecureBytes& out, char16_t unit) {
  out.push_back(static_cast<uint8_t>(unit & 0xFF));
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

SecureBytes EncodeUtf16Le(std::string_view utf8, bool upper) {
  SecureBytes out;
  // An upper bound: each input byte yields at most one two-byte unit, and a four-byte sequence
  // yields two units.
  out.reserve(utf8.size() * 2);
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, i);
    if (upper) cp = ToUpper(cp);
    if (cp >= 0x10000) {
      // U+1F511 leaves 0xF511; its top bits 0x3D give D83D and its low ten bits 0x111 give DD11.
      cp -= 0x10000;
      PutUnit(out, static_cast<char16_t>(0xD800 + (cp >> 10)));
      PutUnit(out, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      PutUnit(out, static_cast<char16_t>(cp));
    }
  }
  return out;
}

SecureBytes EncodeOem(std::string_view utf8, bool upper) {
  SecureBytes out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, i);
    // Uppercasing comes before the ASCII test, so a character whose capital is ASCII is written as
    // that capital, not as '?'.
    if (upper) cp = ToUpper(cp);
    out.push_back(cp < 0x80 ? static_cast<uint8_t>(cp) : static_cast<uint8_t>('?'));
  }
  return out;
}

// Does not check for surrogates; the decoder replaces unpaired ones before calling.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

SecureBytes NtlmText::Utf16Le(std::string_view utf8) {
  return EncodeUtf16Le(utf8, false);
}
SecureBytes NtlmText::Utf16LeUpper(std::string_view utf8) {
  return EncodeUtf16Le(utf8, true);
}
SecureBytes NtlmText::Oem(std::string_view utf8) {
  return EncodeOem(utf8, false);
}
SecureBytes NtlmText::OemUpper(std::string_view utf8) {
  return EncodeOem(utf8, true);
}

std::string NtlmText::FromUtf16Le(std::span<const uint8_t> bytes) {
  std::string out;
  // An odd last byte is dropped.
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t k) {
    return static_cast<char16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
  };
  for (std::size_t k = 0; k < units; ++k) {
    char16_t u = unit(k);
    // The bound on k + 1 is tested before the next unit is read, so a high surrogate at the very
    // end counts as unpaired.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::string NtlmText::FromOem(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) AppendUtf8(out, b < 0x80 ? b : '?');
  return out;
}

}  // namespace tarvex::transport
