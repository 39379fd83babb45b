#include "server/check_interval.h"

#include <charconv>

namespace tarvex::server {

CheckInterval CheckInterval::Parse(const std::optional<std::string>& text, int32_t fallback) {
  CheckInterval result;
  result.Milliseconds = fallback;
  if (!text || text->empty()) return result;
  int32_t value = 0;
  const char* begin = text->data();
  const char* end = begin + text->size();
  // A leading '+' is accepted as a decimal sign; from_chars alone refuses it.
  if (*begin == '+') ++begin;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end || begin == end || value < 0) {
    result.Valid = false;
    return result;
  }
  result.Milliseconds = value;
  return result;
}

}  // namespace tarvex::server
