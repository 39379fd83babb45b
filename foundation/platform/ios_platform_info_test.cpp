/*
 * Covers the platform provider, its version parser and the static helpers of PlatformInfo. Facts
 * are filled in by hand where results must be exact, so those checks don't depend on the machine
 * running them. The base provider is tested as well: each of its members has to throw. One test
 * replaces the process-wide provider and restores it afterwards.
 */
#include "foundation/platform/ios_platform_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>
#include <vector>

#include "foundation/logging/log_sink.h"

namespace tarvex::foundation {
namespace {

TEST(IosPlatformInfoTest, ParseOsVersionTable) {
  struct Case {
    std::string text;
    std::string expected;  // empty: the parse fails
  };
  // The failing rows each break differently: "17.x" has a non-digit, "17..1" an empty part,
  // "17.-2" a sign, and 99999999999 doesn't fit in 32 bits. "Version 17.2" splits into "Version
  // 17" and "2", so the count is accepted but the first part isn't a number. Four parts, or one,
  // never reach the number parser and give the default.
  const std::vector<Case> cases = {
      {"Linux 17.2 (Debian GNU/Linux 12 (bookworm))", "17.2.0"},
      {"17.2.1", "17.2.1"},
      {"Linux 6.1.0 (6.1.0-18-amd64)", "6.1.0"},
      {"  17 . 2  ", "17.2.0"},
      {"17", "10.0.0"},
      {"17.2.1.4", "10.0.0"},
      {"", "10.0.0"},
      {"Linux (only a note)", "10.0.0"},
      {"17.x", ""},
      {"17..1", ""},
      {"17.-2", ""},
      {"17.99999999999", ""},
      {"Version 17.2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.expected.empty()) {
      EXPECT_THROW(IosPlatformInfo::ParseOsVersion(c.text), std::invalid_argument);
    } else {
      EXPECT_EQ(IosPlatformInfo::ParseOsVersion(c.text).ToString(3), c.expected);
    }
  }
  // A missing string is an error, unlike the empty one in the table.
  EXPECT_THROW(IosPlatformInfo::ParseOsVersion(std::nullopt), std::invalid_argument);
}

TEST(IosPlatformInfoTest, AnswersFromTheFacts) {
  platform::SystemFacts facts;
  facts.kernelName = "Linux";
  // The suffix after the third number must not reach the version: 6.1.0-18-amd64 is expected as
  // 6.1.0.
  facts.kernelRelease = "6.1.0-18-amd64";
  facts.nodeName = "host-a";
  facts.machine = "x86_64";
  facts.osPrettyName = "Debian GNU/Linux 12 (bookworm)";
  const IosPlatformInfo info(facts);
  EXPECT_EQ(info.OsVersionText(), "6.1.0");
  EXPECT_EQ(info.OsDescription(), "Linux 6.1.0");
  EXPECT_EQ(info.OsName(), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(info.MachineName(), "host-a");
  EXPECT_EQ(info.HardwareModel(), "x86_64");
  EXPECT_EQ(info.PlatformCode(), 0xFD00);
  EXPECT_EQ(info.ProcessorArchitecture(), 9);
  EXPECT_TRUE(info.Is64BitOperatingSystem());
  // This value comes from the running system and not from the facts, so only its lower bound can
  // be checked.
  EXPECT_GE(info.ProcessorCount(), 1);
  int32_t a = 0, b = 0, c = 0;
  info.GetSizes(a, b, c);
  EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({1024, 2048, 1024}));
  EXPECT_THROW(info.Unsupported(), NotImplementedError);
}

TEST(IosPlatformInfoTest, AnyKernelReleaseGivesAVersion) {
  // ParsePart would throw on a number such as 99999999999, so this holds only if the facts layer
  // turns every one of these releases into a version text that parses.
  for (const char* release : {"", "weird", "6", "6.1", "6.1.2.3-rc", "99999999999.1", "6.99999999999"}) {
    platform::SystemFacts facts;
    facts.kernelName = "Linux";
    facts.kernelRelease = release;
    EXPECT_NO_THROW(IosPlatformInfo(facts).OsVersionText()) << release;
  }
}

TEST(IosPlatformInfoTest, ArchitectureCodes) {
  const std::vector<std::pair<const char*, uint16_t>> cases = {
      {"x86_64", 9}, {"aarch64", 12}, {"i686", 0}, {"armv7l", 5}, {"riscv64", 0xFFFF}};
  for (const auto& [machine, code] : cases) {
    platform::SystemFacts facts;
    facts.machine = machine;
    EXPECT_EQ(IosPlatformInfo(facts).ProcessorArchitecture(), code) << machine;
  }
}

TEST(PlatformInfoTest, BaseProviderAnswersNothing) {
  const PlatformInfo base;
  const std::vector<std::function<void()>> members = {
      [&] { base.OsDescription(); },
      [&] { base.OsVersionText(); },
      [&] { base.OsName(); },
      [&] { base.MachineName(); },
      [&] { base.HardwareModel(); },
      [&] { base.PlatformCode(); },
      [&] { base.ProcessorArchitecture(); },
      [&] { base.ProcessorCount(); },
      [&] { base.Is64BitOperatingSystem(); },
      [&] {
        // Left uninitialised because the call throws before anything could read them.
        int32_t a, b, c;
        base.GetSizes(a, b, c);
      },
      [&] { base.Unsupported(); },
  };
  for (const auto& member : members) EXPECT_THROW(member(), NotImplementedError);
}

TEST(PlatformInfoTest, CurrentIsReplacedByInstall) {
  // The provider is shared by the whole process, so the earlier one is kept and set again at the
  // end.
  const auto saved = PlatformInfo::Current();
  IosPlatformInfo::Install();
  // Checks the dynamic type, since Current returns a pointer to the base class.
  EXPECT_NE(dynamic_cast<IosPlatformInfo*>(PlatformInfo::Current().get()), nullptr);
  EXPECT_EQ(PlatformInfo::Current()->PlatformCode(), 0xFD00);
  PlatformInfo::SetCurrent(saved);
}

TEST(PlatformInfoTest, TextHelpers) {
  EXPECT_TRUE(PlatformInfo::TextEquals("abc", "ABC"));
  // Missing and empty are different texts; missing equals only missing.
  EXPECT_FALSE(PlatformInfo::TextEquals(std::nullopt, ""));
  EXPECT_TRUE(PlatformInfo::TextEquals(std::nullopt, std::nullopt));
  EXPECT_FALSE(PlatformInfo::TextEquals("abc", "abd"));
  EXPECT_EQ(PlatformInfo::TextHash("MiXeD"), PlatformInfo::TextHash("mixed"));
  // The lookup below succeeds only if hash and equality both ignore case: a differing hash could
  // send "ALPHA" to another bucket, where it would never be compared with "Alpha".
  std::unordered_set<std::string, PlatformTextHash, PlatformTextEqual> set = {"Alpha"};
  EXPECT_EQ(set.count("ALPHA"), 1u);

  // "$1" and, further down, ".*" and "\\0" would have a special meaning to a regular expression;
  // here they must stay plain text.
  EXPECT_EQ(PlatformInfo::ReplaceIgnoringCase("a.B.a", "A", "$1"), "$1.B.$1");
  // Matches are taken from the left without overlap: the first two letters become "b" and the
  // third is left over.
  EXPECT_EQ(PlatformInfo::ReplaceIgnoringCase("aaa", "aa", "b"), "ba");
  EXPECT_EQ(PlatformInfo::ReplaceIgnoringCase("x.*y", ".*", "\\0"), "x\\0y");
  EXPECT_EQ(PlatformInfo::ReplaceIgnoringCase("", "a", "b"), "");
  // An empty search text is refused, while an empty subject in the line before simply stays empty.
  EXPECT_THROW(PlatformInfo::ReplaceIgnoringCase("abc", "", "x"), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex::foundation
