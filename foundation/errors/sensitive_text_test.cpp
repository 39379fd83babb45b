#include "foundation/errors/sensitive_text.h"

#include <gtest/gtest.h>

namespace tarvex::foundation {
namespace {

TEST(SensitiveTextTest, MasksTheFirstHalfOfTheUtf16Units) {
  struct Case {
    std::string_view text;
    std::string_view masked;
  };
  const Case cases[] = {
      {"secret", "***ret"},
      {"abcde", "**cde"},
      {"ab", "*b"},
      {"a", "a"},
      {"", ""},
      {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "**\xC3\xBC\xC3\x9F"},  // four two-byte characters
      {"\xF0\x9F\x98\x80"
       "ab",
       "**ab"},  // a pair of units, then two
      // A character of two units straddling the half is masked whole, never cut into a lone surrogate.
      {"a\xF0\x9F\x98\x80"
       "b",
       "***b"},
      // Bytes that are not UTF-8 count one unit each and are masked like any other.
      {"\xFF\xFE"
       "ab",
       "**ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(SensitiveText::Mask(c.text), c.masked) << c.text;
}

TEST(SensitiveTextTest, LeavesTheInputUnchanged) {
  const std::string text = "password";
  const std::string masked = SensitiveText::Mask(text);
  EXPECT_EQ(text, "password");
  EXPECT_EQ(masked, "****word");
}

}  // namespace
}  // namespace tarvex::foundation
