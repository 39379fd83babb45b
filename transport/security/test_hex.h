// Hex helpers for the tests of this folder: the shared hex reader and writer, and checks of log text for secrets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/testing/hex_bytes.h"

namespace tarvex::transport::testing {

using foundation::FromHex;
using foundation::ToHex;

// The forms in which bytes could show in a log line: raw, and as hex in either case, run together or spaced.
inline std::vector<std::string> LogRenderings(std::span<const uint8_t> bytes) {
  const std::string lower = ToHex(bytes);
  std::string upper = lower;
  for (char& c : upper) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  std::string spacedLower;
  std::string spacedUpper;
  for (std::size_t i = 0; i < lower.size(); i += 2) {
    spacedLower += (i ? " " : "") + lower.substr(i, 2);
    spacedUpper += (i ? " " : "") + upper.substr(i, 2);
  }
  return {std::string(bytes.begin(), bytes.end()), lower, upper, spacedLower, spacedUpper};
}

// The first form in which the secret, whole or its first eight bytes (a clamped dump shows a prefix), appears
// in the log text; none when it does not.
inline std::optional<std::string> FindLogged(std::string_view log, std::span<const uint8_t> secret) {
  for (const std::span<const uint8_t> part : {secret, secret.first(std::min<std::size_t>(secret.size(), 8))}) {
    for (const std::string& form : LogRenderings(part)) {
      if (log.find(form) != std::string_view::npos) return form;
    }
  }
  return std::nullopt;
}

}  // namespace tarvex::transport::testing
