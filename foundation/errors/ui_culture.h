#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvex::foundation {

// The user-interface culture that localized lookups use when a catalogue has no culture override.
// Each thread may set its own; a thread that has not set one uses the process default, which is the neutral
// culture "en" until changed. Culture names are language tags such as "de" or "de-AT".
class UiCulture {
 public:
  static constexpr std::string_view kNeutral = "en";

  static std::string Current();
  // Sets this thread's culture; std::nullopt returns the thread to the process default.
  static void SetCurrent(std::optional<std::string> culture);
  static std::string Default();
  static void SetDefault(std::string culture);
};

}  // namespace tarvex::foundation
