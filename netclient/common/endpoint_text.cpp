/*
 * Splits an endpoint text into host and rest by trying the address forms in a fixed order: IPv4
 * before the separator, IPv6 in brackets, then a bare IPv6 literal at the start. Text that fits
 * none of them comes back whole and flagged as no address. The IPv6 decisions rest on
 * IpLiteralScanner, whose results here are indexes of a last character, not lengths.
 */
#include "netclient/common/endpoint_text.h"

#include "netclient/common/ip_literal_scanner.h"
#include "netclient/common/wire_data.h"

namespace tarvex::netclient {
namespace {

size_t Find(std::string_view text, std::string_view separator, size_t from) {
  // An empty separator separates nothing.
  if (separator.empty()) return std::string_view::npos;
  return text.find(separator, from);
}

}  // namespace

bool EndpointText::IsIPv4Text(std::string_view text) {
  int dots = 0;
  int run = 0;
  for (const char c : text) {
    if (c == '.') {
      ++dots;
      run = 0;
    } else if (c >= '0' && c <= '9') {
      if (++run > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3;
}

bool EndpointText::IsIPv6Text(std::string_view text) {
  int32_t last = IpLiteralScanner::ScanIPv6(text);
  if (last == -1) return false;
  // A suffix needs at least two more characters, a lead and a digit. For "fe80::1%4" `last` is 6
  // and the suffix moves it to 8, the final index. A failed suffix leaves `last` short of the end,
  // so the text is refused.
  if (last >= 1 && static_cast<int64_t>(last) + 1 < static_cast<int64_t>(text.size()) - 1) {
    const int32_t suffixEnd = IpLiteralScanner::ScanSuffix(text, last + 1);
    if (suffixEnd != -1) last = suffixEnd;
  }
  return static_cast<int64_t>(last) == static_cast<int64_t>(text.size()) - 1;
}

std::string EndpointText::SplitHost(std::string_view text, bool& notAddress, std::string& rest,
                                    std::string_view separator) {
  notAddress = false;
  rest.clear();
  if (text.empty()) return {};
  // "@@" leaves "@" and returns the lone at-sign host, while a single "@" leaves an empty text
  // that falls through to the not-an-address result.
  if (text.front() == '@') {
    text.remove_prefix(1);
    if (text == "@") return std::string(kLoneAtSignHost);
  }

  const size_t cut = Find(text, separator, 0);
  // Without a separator `cut` is npos, and `substr` then takes the whole text as the head.
  const std::string_view head = text.substr(0, cut);
  if (IsIPv4Text(head)) {
    if (cut != std::string_view::npos) rest = std::string(text.substr(cut + separator.size()));
    return std::string(head);
  }

  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close != std::string_view::npos) {
      const std::string_view inner = text.substr(1, close - 1);
      if (IsIPv6Text(inner)) {
        // The search starts behind the bracket so that the address's own colons are not taken as
        // the separator: in "[fe80::1]:443" it starts at 9 and the rest is "443".
        const size_t after = Find(text, separator, close + 1);
        if (after != std::string_view::npos) rest = std::string(text.substr(after + separator.size()));
        return "[" + std::string(inner) + "]";
      }
    }
  }

  const IpLiteralScanner::Literal literal = IpLiteralScanner::ParseIPv6Prefix(text, false);
  if (!literal.found) {
    notAddress = true;
    return std::string(text);
  }
  const size_t after = Find(text, separator, literal.literal.size());
  if (after != std::string_view::npos) rest = std::string(text.substr(after + separator.size()));
  return "[" + literal.literal + "]";
}

bool WireData::IsIPv6Literal(std::string_view text, bool whole) {
  return whole ? EndpointText::IsIPv6Text(text) : IpLiteralScanner::ParseIPv6Prefix(text, false).found;
}

}  // namespace tarvex::netclient
