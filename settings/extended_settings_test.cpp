/*
 * Checks the value object behind the extended settings: its starting values, which setters raise
 * which change ids, the GUID that each mode selects and the lifetime of the shared instance. The
 * setter and mode tests are tables whose rows run on a new object, so no row depends on an earlier
 * one. The log fixture supplies the sink in which the mode test counts warnings.
 */
#include "settings/extended_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "foundation/logging/testing/log_test_fixture.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::settings {
namespace {

using ::testing::ElementsAre;

TEST(ExtendedSettingsTest, InitialValues) {
  ExtendedSettings settings;
  EXPECT_EQ(settings.Text01(), "");
  EXPECT_EQ(settings.Text10(), "");
  EXPECT_EQ(settings.Text02(), std::nullopt);
  EXPECT_EQ(settings.Number01(), 2);
  EXPECT_EQ(settings.Number05(), 3);
  EXPECT_EQ(settings.Number28(), 0);
  EXPECT_FALSE(settings.Flag24());
  EXPECT_EQ(settings.Mode(), 0);
  EXPECT_EQ(settings.GuidText(), ExtendedSettings::kDefaultText);
}

// Covers the difference between a missing and an empty text, the exact comparison of texts, and
// the id that a text and a number share.
TEST(ExtendedSettingsTest, SettersRaiseTheirIdOnChangeOnly) {
  using Setter = std::function<void(ExtendedSettings&)>;
  struct Case {
    const char* name;
    Setter set;
    std::vector<int32_t> ids;
  };
  // The expected list holds one id for each real change, in order. For Text27, null to "a" raises
  // 27, the second "a" raises nothing, and "A" raises 27 again because case counts. Number01
  // starts at 2, so setting 2 is silent and only 3 raises.
  const std::vector<Case> cases = {
      {"Text02 null to empty", [](auto& s) { s.SetText02(std::string()); }, {2}},
      {"Text02 null to null", [](auto& s) { s.SetText02(std::nullopt); }, {}},
      {"Text01 default to default", [](auto& s) { s.SetText01(std::string()); }, {}},
      {"Text01 to null", [](auto& s) { s.SetText01(std::nullopt); }, {1}},
      {"Text27 twice", [](auto& s) { s.SetText27("a"); s.SetText27("a"); s.SetText27("A"); }, {27, 27}},
      {"Number01 shares id 1", [](auto& s) { s.SetNumber01(2); s.SetNumber01(3); }, {1}},
      {"Number05", [](auto& s) { s.SetNumber05(9); }, {5}},
      {"Number28", [](auto& s) { s.SetNumber28(0); s.SetNumber28(-1); }, {28}},
      {"Flag24", [](auto& s) { s.SetFlag24(true); s.SetFlag24(true); }, {24}},
      {"Mode is plain", [](auto& s) { s.SetMode(5); }, {}},
  };
  for (const auto& c : cases) {
    ExtendedSettings settings;
    std::vector<int32_t> ids;
    // Subscribed before the setter runs and on the same thread, so ids is complete when the setter
    // returns.
    settings.Changed.Subscribe([&](int32_t id) { ids.push_back(id); });
    c.set(settings);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  ExtendedSettings settings;
  settings.SetText01(std::nullopt);
  EXPECT_EQ(settings.Text01(), std::nullopt);  // null stays null, not the empty text
}

class ExtendedSettingsLogTest : public foundation::LogFixture {};

TEST_F(ExtendedSettingsLogTest, ApplyModeTable) {
  const auto a = foundation::Guid::Parse(ExtendedSettings::kGuidTextA);
  const auto b = foundation::Guid::Parse(ExtendedSettings::kGuidTextB);
  const auto c = foundation::Guid::Parse(ExtendedSettings::kGuidTextC);
  const foundation::Guid empty;
  // Set low enough that the warnings of ApplyMode aren't filtered out before they reach the sink.
  foundation::Log::SetLevel(static_cast<int32_t>(foundation::LogLevel::kDebug));
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  struct Case {
    int32_t mode;
    foundation::Guid expected;  // starting from GUID C
    size_t logLines;
  };
  // The last five modes have no GUID of their own: they must keep C and log one line. Mode 6 also
  // ends at C, and its zero log lines are what tell selecting from keeping.
  const std::vector<Case> cases = {{0, empty, 0}, {2, a, 0}, {5, a, 0}, {3, b, 0}, {6, c, 0},
                                   {1, c, 1},     {4, c, 1}, {7, c, 1}, {99, c, 1}, {-1, c, 1}};
  for (const auto& row : cases) {
    ExtendedSettings settings;
    // Starting from C rather than the empty GUID lets a row show whether the mode cleared the GUID
    // or left it alone.
    settings.SetMode(6);
    settings.ApplyMode();
    // Drops anything logged during the setup, so the count belongs to the tested mode alone.
    sink_->Clear();
    settings.SetMode(row.mode);
    settings.ApplyMode();
    EXPECT_EQ(settings.SelectedGuid(), row.expected) << row.mode;
    EXPECT_EQ(sink_->Lines().size(), row.logLines) << row.mode;
  }
}

TEST(ExtendedSettingsTest, GuidTextWrapsTheSelectedGuid) {
  ExtendedSettings settings;
  settings.SetMode(3);
  settings.ApplyMode();
  EXPECT_EQ(settings.GuidText(), std::string(ExtendedSettings::kGuidPrefix) +
                                     std::string(ExtendedSettings::kGuidTextB) +
                                     std::string(ExtendedSettings::kGuidSuffix));
  settings.ClearGuid();
  EXPECT_EQ(settings.GuidText(), ExtendedSettings::kDefaultText);
}

class ExtendedSettingsInstanceTest : public SettingsEnvironment {};

TEST_F(ExtendedSettingsInstanceTest, OneInstanceUntilResetAndThePlatformNumber) {
  // Holding this pointer keeps the first object alive after the reset, so the new instance can't
  // get the same address and the inequality below is reliable.
  const auto first = ExtendedSettings::Instance();
  EXPECT_EQ(ExtendedSettings::Instance(), first);
  ExtendedSettings::ResetInstance();
  EXPECT_NE(ExtendedSettings::Instance(), first);
  EXPECT_EQ(ExtendedSettings::PlatformNumber(), 0x1234);
}

}  // namespace
}  // namespace tarvex::settings
