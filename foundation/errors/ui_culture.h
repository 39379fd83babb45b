#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvex::foundation {

// The user-interface culture that localized lookups use when a catalogue has no culture override.
// Each thread may set its own; a thread that has not set one uses the process default, which is the culture
// of the process locale (FromLocaleEnvironment, read at first use) until changed. Culture names are language
// tags such as "de" or "de-AT".
class UiCulture {
 public:
  static constexpr std::string_view kNeutral = "en";

  static std::string Current();
  // Sets this thread's culture; std::nullopt returns the thread to the process default.
  static void SetCurrent(std::optional<std::string> culture);
  static std::string Default();
  static void SetDefault(std::string culture);

  // The culture of the process locale: the first non-empty of LC_ALL, LC_MESSAGES and LANG, as POSIX orders
  // them, read by FromLocaleName.
  static std::string FromLocaleEnvironment();
  // The language tag of a locale name language[_territory][.codeset][@modifier] ("de_AT.UTF-8" gives
  // "de-AT"); the neutral culture for "C", "POSIX", an empty name or one of another form.
  static std::string FromLocaleName(std::string_view name);
};

}  // namespace tarvex::foundation
