#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvex::app {

// A start link: a URL whose query carries a reference to a configuration document ("link", an https URL)
// and the configuration itself ("config", padded standard base64 of UTF-8 text), e.g.
//   tarvex://start?link=https%3A%2F%2Fexample.org%2Fhost.json
//   tarvex://start?config=eyJIb3N0RW50cmllcyI6W119
// Parse throws std::invalid_argument with a fixed message for a link that is not a URL, has no query, or
// carries neither value.
struct StartLink {
  static constexpr std::string_view kReferenceName = "link";
  static constexpr std::string_view kInlineName = "config";
  // The largest configuration text taken in, fetched or inline.
  static constexpr size_t kMaxTextBytes = 64 * 1024;

  std::string Reference;
  std::string Inline;

  static StartLink Parse(std::string_view link);
  // The inline value's text. Throws std::invalid_argument for a value that is not base64, whose bytes are
  // not UTF-8, or whose text is longer than kMaxTextBytes.
  static std::string DecodeInline(std::string_view value);
  // The host of an https reference, for the user's question and the log; empty when it has none.
  static std::string HostOf(std::string_view url);
};

}  // namespace tarvex::app
