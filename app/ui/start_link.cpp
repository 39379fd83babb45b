/*
 * Splits a start link into its two query values and turns the inline one into checked UTF-8 text.
 * Parse reports the platform layer's URL errors as std::invalid_argument and does not look inside
 * either value; DecodeInline is the separate second step for the inline one. HostOf answers a bad
 * URL with an empty string instead of throwing. No state is kept between calls.
 */
#include "app/ui/start_link.h"

#include <stdexcept>

#include "platform/urlsession/url_session_error.h"
#include "platform/urlsession/url_text.h"
#include "settings/json_text_codec.h"

namespace tarvex::app {
namespace {

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so one cut off by the end of the text
    // fails here, before text[i + k] could read past it.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point.
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // The bytes C0 AF give extra 1 and value 0x2F, below kMinimum[1] = 0x80, so this longer
    // spelling of '/' is refused.
    if (value < kMinimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

StartLink StartLink::Parse(std::string_view link) {
  platform::UrlParts parts;
  try {
    parts = platform::UrlText::Parse(link);
  } catch (const platform::UrlSessionError&) {
    throw std::invalid_argument("The start link is not a URL.");
  }
  if (parts.Query.empty()) throw std::invalid_argument("The start link has no query.");
  StartLink values;
  try {
    // An absent value and an empty one both become an empty string, which the check below relies
    // on.
    values.Reference = platform::UrlText::QueryValue(parts.Query, kReferenceName).value_or("");
    values.Inline = platform::UrlText::QueryValue(parts.Query, kInlineName).value_or("");
  } catch (const platform::UrlSessionError&) {
    throw std::invalid_argument("The start link's query cannot be read.");
  }
  if (values.Reference.empty() && values.Inline.empty())
    throw std::invalid_argument("The start link names no configuration.");
  return values;
}

std::string StartLink::DecodeInline(std::string_view value) {
  // Checked on the encoded length, before anything is decoded: 65538 / 3 * 4 = 87384 characters.
  if (value.size() > (kMaxTextBytes + 2) / 3 * 4) throw std::invalid_argument("The configuration is too long.");
  const auto bytes = settings::JsonTextCodec::TextToBytes(value);
  std::string text(bytes.begin(), bytes.end());
  if (!IsUtf8(text)) throw std::invalid_argument("The configuration is not UTF-8 text.");
  return text;
}

std::string StartLink::HostOf(std::string_view url) {
  try {
    return platform::UrlText::Parse(url).Host;
  } catch (const platform::UrlSessionError&) {
    return {};
  }
}

}  // namespace tarvex::app
