/*
 * Converts versions to text and single parts from text. One ToString prints just the parts that
 * are set, the other a requested number of fields with 0 for unset ones; ParsePart accepts plain
 * decimal numbers only.
 */
#include "foundation/platform/version.h"

#include <charconv>
#include <stdexcept>

namespace tarvex::foundation {

std::string Version::ToString() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  // A revision without a build is left out, since it would read as the build.
  if (build) {
    text += "." + std::to_string(*build);
    if (revision) text += "." + std::to_string(*revision);
  }
  return text;
}

std::string Version::ToString(int fieldCount) const {
  const int32_t parts[] = {major, minor, build.value_or(0), revision.value_or(0)};
  std::string text;
  // Counts above 4 stop at four fields; 0 or less gives an empty text.
  for (int i = 0; i < fieldCount && i < 4; ++i) {
    if (i > 0) text.push_back('.');
    text += std::to_string(parts[i]);
  }
  return text;
}

int32_t Version::ParsePart(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  if (first != std::string_view::npos) text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  // from_chars would accept a minus sign, so the first character must be a digit.
  if (first == std::string_view::npos || text.front() < '0' || text.front() > '9') {
    throw std::invalid_argument("version part is not a number");
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // An overflow sets error; trailing characters, as in "6x", leave end short of the text's end.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("version part is not a number");
  }
  return value;
}

}  // namespace tarvex::foundation
