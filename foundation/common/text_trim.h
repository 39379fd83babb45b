#pragma once

#include <string_view>

namespace tarvex::foundation {

// Spaces, tabs, line ends, vertical tabs and form feeds: the characters std::isspace takes in the C locale.
inline constexpr std::string_view kAsciiWhitespace = " \t\r\n\v\f";

// The text without leading and trailing ASCII whitespace; a view into the same characters. Header-only so
// that the platform layers can use it without linking the foundation.
constexpr std::string_view TrimText(std::string_view text) {
  const size_t first = text.find_first_not_of(kAsciiWhitespace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kAsciiWhitespace) - first + 1);
}

}  // namespace tarvex::foundation
