#pragma once

#include <regex>
#include <set>
#include <string>
#include <string_view>

namespace tarvex::foundation {

// The composite-format placeholders ("{0}", "{1:X8}") a localized text holds, for checking that every
// translation keeps the ones its users fill.
inline std::set<std::string> Placeholders(std::string_view text) {
  static const std::regex kPlaceholder(R"(\{\d+(:[^}]*)?\})");
  std::set<std::string> found;
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), kPlaceholder); it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

}  // namespace tarvex::foundation
