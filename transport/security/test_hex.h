// Hex helpers for the tests of this folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::transport::testing {

inline std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (char c : hex) {
    int v = nibble(c);
    if (v < 0) continue;  // spaces and separators
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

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
