/*
 * Checks FormatLogText through one table of formats, arguments and expected texts. The first cases
 * cover rendering: placeholder order, hex and decimal specs, alignment, escaped braces and the
 * non-integer kinds. The later ones each break one rule and expect the format back unchanged.
 */
#include "foundation/logging/log_argument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::foundation {
namespace {

struct FormatCase {
  const char* format;
  std::vector<LogArgument> args;
  const char* expected;
};

TEST(FormatLogTextTest, RendersPlaceholdersOrFallsBackToRawText) {
  // Declared before the table because a LogArgument made from a std::string only views it; the
  // string has to outlive the cases.
  const std::string owned = "owned";
  const std::vector<FormatCase> cases = {
      {"plain", {}, "plain"},
      {"{0} and {1}", {LogArgument(7), LogArgument("x")}, "7 and x"},
      {"{1}{0}{1}", {LogArgument(1), LogArgument(2)}, "212"},
      {"{0:X8}", {LogArgument(static_cast<int32_t>(0xC004C060))}, "C004C060"},
      {"{0:x}", {LogArgument(255u)}, "ff"},
      {"{0:X2}", {LogArgument(static_cast<uint8_t>(5))}, "05"},
      {"{0:D4}", {LogArgument(-42)}, "-0042"},
      {"[{0,5}]", {LogArgument(12)}, "[   12]"},
      {"[{0,-5}]", {LogArgument(12)}, "[12   ]"},
      {"{0}", {LogArgument(true)}, "True"},
      {"{0}", {LogArgument(owned)}, "owned"},
      {"{0}", {LogArgument(static_cast<const char*>(nullptr))}, ""},
      {"{{0}} {0}", {LogArgument(3)}, "{0} 3"},
      {"{0}", {LogArgument(INT64_MIN)}, "-9223372036854775808"},
      // Mismatches come back unchanged rather than failing the logging call.
      {"missing {1}", {LogArgument(1)}, "missing {1}"},
      {"no args {0}", {}, "no args {0}"},
      {"open {0", {LogArgument(1)}, "open {0"},
      {"stray } brace", {}, "stray } brace"},
      {"bad {x}", {LogArgument(1)}, "bad {x}"},
      {"bad spec {0:Q}", {LogArgument(1)}, "bad spec {0:Q}"},
      {"hex of text {0:X}", {LogArgument("t")}, "hex of text {0:X}"},
      {"empty {}", {LogArgument(1)}, "empty {}"},
  };
  for (const FormatCase& c : cases) {
    // All cases share one test and a mismatch does not stop the loop, so the message names the
    // format that failed.
    EXPECT_EQ(FormatLogText(c.format, c.args), c.expected) << "format: " << c.format;
  }
}

}  // namespace
}  // namespace tarvex::foundation
