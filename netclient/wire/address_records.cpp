/*
 * Turns small address records into text and parses the bar-separated form back. Malformed numbers
 * never throw: they become 0, which AddressRecord1 also treats as "no number" when it formats.
 */
#include "netclient/wire/address_records.h"

#include <charconv>

namespace tarvex::netclient {

namespace {

int32_t ParsePort(std::string_view text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "443" gives 443, while "443x", "-1" and "70000" give 0.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace

AddressRecord1::AddressRecord1(std::string_view text) {
  const size_t bar = text.find('|');
  Text = std::string(text.substr(0, bar));
  if (bar == std::string_view::npos) return;
  const auto rest = text.substr(bar + 1);
  // Text after a second bar is ignored: "host|80|x" gives "host" and 80.
  Number = ParsePort(rest.substr(0, rest.find('|')));
}

std::string AddressRecord1::Format() const {
  return Number == 0 ? Text : Text + "|" + std::to_string(Number);
}

std::string AddressRecord2::Format() const {
  return Text + ":" + std::to_string(Number);
}

std::string AddressRecord3::Format() const {
  std::string object;
  // The pointer form of any_cast gives null on a type mismatch instead of throwing. It matches
  // exact types only, so an unsigned integer, for example, falls through to the empty text.
  if (const auto* text = std::any_cast<std::string>(&Object)) {
    object = *text;
  } else if (const auto* chars = std::any_cast<const char*>(&Object)) {
    object = *chars != nullptr ? *chars : "";
  } else if (const auto* number = std::any_cast<int32_t>(&Object)) {
    object = std::to_string(*number);
  } else if (const auto* wide = std::any_cast<int64_t>(&Object)) {
    object = std::to_string(*wide);
  }
  return std::to_string(Number) + "@" + object;
}

}  // namespace tarvex::netclient
