#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::netclient {

// Recognises IPv4 and IPv6 address literals at the start of a text. Positions are zero-based indexes into
// the text; -1 means not found. Never throws for any text: every failure is -1 or not found.
class IpLiteralScanner {
 public:
  struct Literal {
    bool found = false;
    std::string literal;
  };

  // Index of the last character of the IPv6 text at the start, or -1. Takes at most seven colons; empty
  // groups are accepted (so a double colon passes); stops at the first group longer than four characters or
  // holding a non-hex character, whose leading hex digits still count.
  static int32_t ScanIPv6(std::string_view text);
  // Index of the last digit of a suffix ('/' or '%' and a number from 1 to 128) that starts at the position,
  // or -1.
  static int32_t ScanSuffix(std::string_view text, int32_t position);
  // The IPv6 literal (with its suffix, if any) at the start; with `whole`, only when it is the whole text.
  // A literal with the compression marker "::" more than once is not found.
  static Literal ParseIPv6Prefix(std::string_view text, bool whole);
  // The dotted-quad IPv4 literal at the start (four groups of up to three digits, each at most 255); with
  // `whole`, only when nothing else follows. A trailing full stop stays in the literal.
  static Literal ParseIPv4Prefix(std::string_view text, bool whole);

  // At most four characters, all hex digits (the empty text is a hex group).
  static bool IsHexGroup(std::string_view text);
  // The number of hex digits at the start, among the first four characters.
  static int32_t HexDigitCount(std::string_view text);
  static bool IsHexDigit(char c);
};

}  // namespace tarvex::netclient
