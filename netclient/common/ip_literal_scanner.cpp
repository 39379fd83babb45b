/*
 * Finds IP address literals at the start of a text by index arithmetic, without building an
 * address. For IPv6, ScanIPv6 finds where the groups end, ScanSuffix extends that over a prefix
 * length or zone number, and ParseIPv6Prefix joins the two and refuses a repeated double colon.
 * IPv4 is handled in a single pass that checks each group as its digits arrive.
 */
#include "netclient/common/ip_literal_scanner.h"

namespace tarvex::netclient {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int32_t FindFrom(std::string_view text, char c, int32_t from) {
  const size_t at = text.find(c, static_cast<size_t>(from));
  return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
}

}  // namespace

bool IpLiteralScanner::IsHexDigit(char c) {
  if (IsDigit(c)) return true;
  // Clearing bit 0x20 folds lower case onto upper case: 'a' (0x61) becomes 'A' (0x41). Digits must
  // be tested before this, as '0' (0x30) would become 0x10.
  const char upper = static_cast<char>(c & ~0x20);
  return upper >= 'A' && upper <= 'F';
}

bool IpLiteralScanner::IsHexGroup(std::string_view text) {
  if (text.size() > 4) return false;
  for (const char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

int32_t IpLiteralScanner::HexDigitCount(std::string_view text) {
  int32_t count = 0;
  for (size_t i = 0; i < text.size() && i < 4 && IsHexDigit(text[i]); ++i) ++count;
  return count;
}

int32_t IpLiteralScanner::ScanIPv6(std::string_view text) {
  // Texts longer than an index can name are no address.
  if (text.size() > INT32_MAX / 2) return -1;
  int32_t colon = FindFrom(text, ':', 0);
  if (colon < 0) return -1;
  int32_t previous = -1;
  int32_t count = 0;
  // Each round accepts the group before `colon` and moves `previous` onto that colon, so on
  // leaving the loop `previous` is the last accepted colon. For "fe80::1" the colons at 4 and 5
  // are accepted, `previous` is 5, and the one hex digit after it gives the end index 6.
  for (;;) {
    const std::string_view group =
        text.substr(static_cast<size_t>(previous + 1), static_cast<size_t>(colon - previous - 1));
    if (!IsHexGroup(group)) break;
    const int32_t next = FindFrom(text, ':', colon + 1);
    ++count;
    previous = colon;
    colon = next;
    if (next < 0 || count == 7) break;
  }
  if (count < 2) return -1;
  const int32_t end = previous + HexDigitCount(text.substr(static_cast<size_t>(previous + 1)));
  if (end < 2) return end;
  if (text[static_cast<size_t>(end)] != ':') return end;
  // A single colon at the end is not part of the address, but a double one is: "a:b:" gives 2,
  // while ":::" keeps 2, its last index.
  return text[static_cast<size_t>(end - 1)] == ':' ? end : end - 1;
}

int32_t IpLiteralScanner::ScanSuffix(std::string_view text, int32_t position) {
  if (position < 0 || static_cast<int64_t>(position) >= static_cast<int64_t>(text.size()) - 1) return -1;
  const char lead = text[static_cast<size_t>(position)];
  if (lead != '/' && lead != '%') return -1;
  size_t i = static_cast<size_t>(position) + 1;
  int32_t value = 0;
  bool tooBig = false;
  const size_t start = i;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // Adding stops once the value passes 128, so a long run of digits cannot overflow, while the
    // index still moves on to the end of the run.
    if (!tooBig) value = value * 10 + (text[i] - '0');
    if (value > 128) tooBig = true;
  }
  if (i == start || tooBig || value < 1) return -1;
  return static_cast<int32_t>(i - 1);
}

IpLiteralScanner::Literal IpLiteralScanner::ParseIPv6Prefix(std::string_view text, bool whole) {
  const int32_t last = ScanIPv6(text);
  if (last < 1) return {};
  size_t length = static_cast<size_t>(last) + 1;
  int32_t suffixEnd = -1;
  if (length + 1 < text.size()) suffixEnd = ScanSuffix(text, static_cast<int32_t>(length));
  const std::string_view address = text.substr(0, length);
  // The first and last "::" differ when there is more than one: positions 1 and 4 in "1::2::3". A
  // text with none gives npos twice and passes.
  if (address.find("::") != address.rfind("::")) return {};
  if (suffixEnd != -1) length = static_cast<size_t>(suffixEnd) + 1;
  if (whole && length != text.size()) return {};
  return {true, std::string(text.substr(0, length))};
}

IpLiteralScanner::Literal IpLiteralScanner::ParseIPv4Prefix(std::string_view text, bool whole) {
  if (text.empty()) return {};
  int32_t value = 0;
  int32_t digits = 0;
  int32_t groups = 0;
  size_t end = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      value = value * 10 + (c - '0');
      // A group is counted at its first digit, so the last stop in "1.2.3.4." adds none and the
      // literal stays valid, while "1.2.3.4.5" reaches five and is refused.
      if (digits == 0) ++groups;
      if (value > 255) return {};
      // Refuses a fourth digit even when the value is small, as in "0001".
      if (++digits == 4) return {};
    } else if (c == '.') {
      // A stop with no digit before it means a leading stop or an empty group.
      if (digits == 0) return {};
      value = 0;
      digits = 0;
    } else {
      if (whole) return {};
      end = i;
      break;
    }
  }
  if (groups != 4) return {};
  return {true, std::string(text.substr(0, end))};
}

}  // namespace tarvex::netclient
