#pragma once

#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvex::foundation {

// One argument of a program's command line: "--name=value" gives the name and the value written with it;
// anything else is a name alone (a valued option then takes the next argument).
struct CommandLineArgument {
  std::string_view Name;
  std::optional<std::string_view> InlineValue;

  static CommandLineArgument Split(std::string_view argument) {
    if (const auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
      return {argument.substr(0, equals), argument.substr(equals + 1)};
    }
    return {argument, std::nullopt};
  }

  // The option's value: the one written with it, else the next argument (at moves past it); none when the
  // command line ends first.
  std::optional<std::string_view> TakeValue(const std::vector<std::string_view>& arguments, size_t& at) const {
    if (InlineValue) return InlineValue;
    if (at + 1 >= arguments.size()) return std::nullopt;
    return arguments[++at];
  }
};

// A decimal number that is the entire text and lies within [min, max]; out is written only then.
template <class Number>
bool ParseNumber(std::string_view text, Number& out, Number min = std::numeric_limits<Number>::lowest(),
                      Number max = std::numeric_limits<Number>::max()) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace tarvex::foundation
