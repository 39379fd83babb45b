/*
 * Checks the two text parsers on literal input, then Read on a temporary os-release file together
 * with the running system's uname.
 */
#include "platform/facts/system_facts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace tarvex::platform {
namespace {

TEST(SystemFactsTest, NumericReleaseKeepsLeadingNumbersOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"6.1.0-18-amd64", "6.1.0"},
      {"5.15", "5.15"},
      {"4.19.0.1", "4.19.0"},
      {"6", "6"},
      {"6.", "6"},
      {"6..1", "6"},
      {"6.1-rc2", "6.1"},
      {"10.3.0+", "10.3.0"},
      {"", "0"},
      {"v6.1", "0"},
      {"6.a", "6"},
      {"007.08", "007.08"},
  };
  // The cases cover a fourth group, a dot without a digit after it, text that does not start with
  // a digit, and leading zeros, which are kept.
  for (const auto& [release, expected] : cases)
    EXPECT_EQ(SystemFacts::NumericRelease(release), expected) << release;
}

TEST(SystemFactsTest, OsReleaseValuesAreUnquoted) {
  const auto values = SystemFacts::ParseOsRelease(
      "# comment\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME='Debian GNU/Linux'\n"
      "VERSION_ID=12\n"
      "ESCAPED=\"a \\\"b\\\" \\$c \\\\ \\n\"\n"
      "UNCLOSED=\"never ends\n"
      "=no key\n"
      "no equals sign\n"
      "  SPACED = value  \r\n");
  EXPECT_EQ(values.at("PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(values.at("NAME"), "Debian GNU/Linux");
  EXPECT_EQ(values.at("VERSION_ID"), "12");
  // The escaped quotes, dollar and backslash lose their backslash, while \n keeps it.
  EXPECT_EQ(values.at("ESCAPED"), "a \"b\" $c \\ \\n");
  EXPECT_EQ(values.at("SPACED"), "value");
  EXPECT_EQ(values.count("UNCLOSED"), 0u);
  // Five of the nine lines count; the comment, the open quote, the empty key and the line without
  // an equals sign are dropped.
  EXPECT_EQ(values.size(), 5u);
}

TEST(SystemFactsTest, ReadsUnameAndTheGivenFile) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "system-facts-test-os-release";
  {
    FILE* file = std::fopen(path.c_str(), "w");
    // Leaves out PRETTY_NAME so that Read has to join NAME and VERSION.
    std::fputs("NAME=Example\nVERSION=\"1 (one)\"\n", file);
    std::fclose(file);
  }
  const SystemFacts facts = SystemFacts::Read(path);
  std::filesystem::remove(path);
  EXPECT_EQ(facts.kernelName, "Linux");
  EXPECT_FALSE(facts.kernelRelease.empty());
  EXPECT_FALSE(facts.machine.empty());
  EXPECT_EQ(facts.osName, "Example");
  EXPECT_EQ(facts.osPrettyName, "Example 1 (one)");
  const std::string expectedStart = "Linux " + SystemFacts::NumericRelease(facts.kernelRelease) + " (";
  // rfind from position 0 can match only at the start, which makes this a prefix check; the rest
  // depends on the machine.
  EXPECT_EQ(facts.OsVersionString().rfind(expectedStart, 0), 0u) << facts.OsVersionString();
}

}  // namespace
}  // namespace tarvex::platform
