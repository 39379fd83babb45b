/*
 * Drives LogSettings through the fixture's store: texts are put under the two keys, Load runs, and
 * the process log values are compared. The remaining tests cover the default store, a round trip
 * through the save methods, and Load with no store installed.
 */
#include "foundation/config/log_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/config/config_test_fixture.h"

namespace tarvex::foundation {
namespace {

TEST_F(ConfigFixture, LoadReadsLevelAndMask) {
  struct Case {
    const char* name;
    std::optional<std::string> level;
    std::optional<std::string> mask;
    int32_t expectedLevel;
    int64_t expectedMask;
  };
  // The limits are tested on both sides: 9223372036854775807 is the largest mask kept, and one
  // more gives 0. The mask 2359808 is 0x240200 in decimal, while the same number written in
  // hexadecimal gives 0.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, std::nullopt, 1, 0},
      {"plain values", "4", "2359808", 4, 0x240200},
      {"unparsable level", "abc", "0", 0, 0},
      {"empty level", "", "", 0, 0},
      {"negative level kept", "-1", "-1", -1, -1},
      {"level beyond the named ones kept", "17", "0", 17, 0},
      {"hexadecimal mask not read", "3", "0x240200", 3, 0},
      {"white space and plus sign", " +2 ", " 256\n", 2, 256},
      {"level overflows 32 bits", "2147483648", "9223372036854775807", 0, INT64_MAX},
      {"mask overflows 64 bits", "2", "9223372036854775808", 2, 0},
      {"trailing text", "3x", "12 34", 0, 0},
      {"signs only", "-", "+-1", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the removals, a case that stores nothing would read the texts of the case before it.
    store_->Remove(LogSettings::kLevelKey);
    store_->Remove(LogSettings::kCategoryMaskKey);
    if (c.level) store_->SetValue(LogSettings::kLevelKey, *c.level);
    if (c.mask) store_->SetValue(LogSettings::kCategoryMaskKey, *c.mask);
    // No case expects 99, so a value that Load failed to set shows up.
    Log::SetLevel(99);
    Log::SetCategoryMask(99);
    LogSettings::Load();
    EXPECT_EQ(Log::Level(), c.expectedLevel);
    EXPECT_EQ(Log::CategoryMask(), c.expectedMask);
  }
}

TEST_F(ConfigFixture, WithTheDefaultStoreLoggingIsOff) {
  Config::SetStore(std::make_shared<DefaultConfigStore>());
  Log::SetLevel(3);
  Log::SetCategoryMask(5);
  LogSettings::Load();
  // Level 0 and not 1 means that this store answers the level key with a text instead of none.
  EXPECT_EQ(Log::Level(), 0);
  EXPECT_EQ(Log::CategoryMask(), 0);
}

TEST_F(ConfigFixture, SaveWritesDecimalTextThatLoadReadsBack) {
  Log::SetLevel(3);
  Log::SetCategoryMask(0x420B700);
  LogSettings::SaveLevel();
  LogSettings::SaveCategoryMask();
  std::optional<std::string> text;
  store_->GetValue(LogSettings::kLevelKey, text);
  EXPECT_EQ(text, "3");
  store_->GetValue(LogSettings::kCategoryMaskKey, text);
  EXPECT_EQ(text, "69252864");

  // The lowest value has no positive counterpart in 64 bits, so it survives only if the sign is
  // parsed together with the digits.
  Log::SetCategoryMask(INT64_MIN);
  LogSettings::SaveCategoryMask();
  Log::SetCategoryMask(0);
  LogSettings::Load();
  EXPECT_EQ(Log::CategoryMask(), INT64_MIN);
  // The level comes from the earlier SaveLevel, as saving the mask leaves the level's key alone.
  EXPECT_EQ(Log::Level(), 3);
}

TEST_F(ConfigFixture, LoadWithoutStoreFails) {
  Config::SetStore(nullptr);
  EXPECT_THROW(LogSettings::Load(), std::logic_error);
}

}  // namespace
}  // namespace tarvex::foundation
