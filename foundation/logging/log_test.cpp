/*
 * Pins down the process-wide rules of Log: level names and parsing, category bits, the installed
 * sink and the component registry. Tests that change the level, mask or sink run on LogFixture,
 * while the registry test removes its own names at the end.
 */
#include "foundation/logging/log.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/logging/testing/log_test_fixture.h"

namespace tarvex::foundation {
namespace {

TEST(LogLevelNamesTest, NamesAndParsingAgree) {
  for (int32_t level = 0; level <= 4; ++level) {
    auto name = Log::LevelName(level);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(Log::ParseLevel(*name), level);
  }
  EXPECT_FALSE(Log::LevelName(5).has_value());
  EXPECT_FALSE(Log::LevelName(-1).has_value());
}

TEST(LogLevelNamesTest, ParseLevelOfMissingOrEmptyIsOffAndUnknownThrows) {
  EXPECT_EQ(Log::ParseLevel(std::nullopt), 0);
  EXPECT_EQ(Log::ParseLevel(""), 0);
  // Matching is exact: case matters, a leading space is not trimmed, and an unknown name throws
  // instead of falling back to off.
  for (const char* bad : {"debug", "DEBUG", "Verbose", " Info"}) {
    EXPECT_THROW(Log::ParseLevel(bad), std::invalid_argument) << bad;
  }
}

TEST(LogCategoryNamesTest, TwentyFiveBitsInAscendingOrder) {
  const auto& names = Log::CategoryNames();
  ASSERT_EQ(names.size(), 25u);
  EXPECT_EQ(names.front().first, 0x100);
  EXPECT_EQ(names.back().first, 0x100000000LL);
  // Each category is the previous bit doubled: 0x100 shifted 24 times gives 0x100000000, which
  // needs more than 32 bits.
  for (size_t i = 1; i < names.size(); ++i) EXPECT_EQ(names[i].first, names[i - 1].first << 1);
}

TEST_F(LogFixture, CategoryEnabledIgnoresLevel) {
  Log::SetLevel(0);
  Log::SetCategoryMask(0x2000);
  EXPECT_TRUE(Log::IsCategoryEnabled(0x2000));
  // One shared bit is enough: 0x6000 is 0x2000 plus 0x4000, and the mask holds the first.
  EXPECT_TRUE(Log::IsCategoryEnabled(0x6000));
  EXPECT_FALSE(Log::IsCategoryEnabled(0x4000));
}

TEST_F(LogFixture, NullSinkKeepsInstalledSink) {
  Log::SetSink(nullptr);
  EXPECT_EQ(&Log::Sink(), sink_.get());
}

TEST(LogRegistryTest, RegistryKeepsOrderAndSeparatesEnabledNames) {
  // Setting the enabled state also registers the name, even when it is disabled. RegistryA
  // therefore comes before RegistryB below, and its later RegisterComponent call neither moves nor
  // repeats it.
  Log::SetComponentEnabled("RegistryA", false);
  EXPECT_FALSE(Log::IsComponentEnabled("RegistryA"));
  Log::RegisterComponent("RegistryB");
  Log::RegisterComponent("RegistryA");
  Log::SetComponentEnabled("RegistryB", true);
  EXPECT_TRUE(Log::IsComponentEnabled("RegistryB"));
  EXPECT_FALSE(Log::IsComponentEnabled("registryb"));

  auto names = Log::GetRegisteredComponents();
  auto a = std::find(names.begin(), names.end(), "RegistryA");
  auto b = std::find(names.begin(), names.end(), "RegistryB");
  ASSERT_NE(a, names.end());
  ASSERT_NE(b, names.end());
  EXPECT_LT(a, b);
  EXPECT_EQ(std::count(names.begin(), names.end(), "RegistryA"), 1);

  // Removing an unknown name is harmless.
  Log::UnregisterComponent("NeverRegistered");
  Log::UnregisterComponent("RegistryB");
  // Unregistering also drops the enabled state.
  EXPECT_FALSE(Log::IsComponentEnabled("RegistryB"));
  names = Log::GetRegisteredComponents();
  EXPECT_EQ(std::find(names.begin(), names.end(), "RegistryB"), names.end());
  Log::UnregisterComponent("RegistryA");
}

}  // namespace
}  // namespace tarvex::foundation
