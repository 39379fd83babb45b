#pragma once

#include <cstddef>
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

}  // namespace tarvex::foundation
