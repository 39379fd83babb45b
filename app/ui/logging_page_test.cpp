/*
 * Drives a real LoggingPage against a real shared store in a temporary folder, with recording
 * fakes for the alert, the share sheet and the app environment. A test sets the process-wide log
 * level and mask, makes a page from them, calls the page's handlers as the user's choices would,
 * then checks three places: the view, the process-wide values and the writes counted on the way to
 * the store. Because the level and mask belong to the whole process, the fixture puts them back
 * after each test. Questions and share requests stay open in the fakes until the test answers or
 * finishes them.
 */
#include "app/ui/logging_page.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "app/testing/fake_app_parts.h"
#include "app/testing/page_fakes.h"
#include "app/testing/store_fixture.h"
#include "app/ui/platform_check.h"
#include "app/ui/property_edit_page.h"
#include "app/ui/ui_texts.h"
#include "foundation/config/ios_config_store.h"
#include "foundation/config/log_settings.h"
#include "foundation/logging/log.h"
#include "host/core/shared_store.h"
#include "platform/appgroup/app_group_defaults.h"

namespace tarvex::app {
namespace {

using foundation::Log;
using foundation::LogSettings;

// Counts the writes of each key on their way to the real store.
class CountingStore final : public foundation::ConfigStore {
 public:
  explicit CountingStore(std::shared_ptr<foundation::ConfigStore> inner) : inner_(std::move(inner)) {}
  void SetValue(std::string_view key, std::string_view value) override {
    // Throws before counting and before the inner store is reached, so a failed write leaves
    // neither a count nor a value.
    if (failing) throw std::runtime_error("disk full");
    ++writes[std::string(key)];
    inner_->SetValue(key, value);
  }
  void GetValue(std::string_view key, std::optional<std::string>& value) override {
    inner_->GetValue(key, value);
  }
  std::map<std::string, int> writes;
  bool failing = false;

 private:
  std::shared_ptr<foundation::ConfigStore> inner_;
};

// Members are built in declaration order before the constructor body runs, so the level and mask
// to restore are captured and the folder exists before any store is opened on it.
class LoggingPageTest : public ::testing::Test {
 protected:
  LoggingPageTest() {
    auto defaults =
        platform::AppGroupDefaults::Open(folder_.Database().parent_path(), testing::StoreFolder::kSuite);
    counting_ = std::make_shared<CountingStore>(std::make_shared<foundation::IosConfigStore>(defaults));
    store_ = std::make_shared<host::SharedStore>(counting_);
    store_->Initialize(2, 7, 1, false);
  }
  ~LoggingPageTest() override {
    Log::SetLevel(level_);
    Log::SetCategoryMask(mask_);
  }

  // The order matters: the page reads the level and mask while it is being made, so they are set
  // first. The counts are cleared last, so Saves() starts from zero with the page's first handler
  // call, without the writes of Initialize or of earlier pages.
  std::shared_ptr<LoggingPage> MakePage(int32_t level, int64_t mask, bool platformHolds = true,
                                        platform::DeviceKind kind = platform::DeviceKind::Phone) {
    Log::SetLevel(level);
    Log::SetCategoryMask(mask);
    LoggingPage::Services services{store_, environment_, alert_, share_, platformHolds, kind};
    auto page = std::make_shared<LoggingPage>(std::move(services));
    counting_->writes.clear();
    return page;
  }
  // How often both log settings were saved (each save writes both keys).
  int Saves() const {
    const auto level = counting_->writes.find(std::string(LogSettings::kLevelKey));
    const auto mask = counting_->writes.find(std::string(LogSettings::kCategoryMaskKey));
    const int levels = level == counting_->writes.end() ? 0 : level->second;
    const int masks = mask == counting_->writes.end() ? 0 : mask->second;
    // One save writes both keys, so unequal counts mean that a save wrote only half of the
    // settings. A key that was not written has no entry and counts as 0.
    EXPECT_EQ(levels, masks);
    return levels;
  }
  // Rebuilds the mask from what the switches show, so it can be compared with the process-wide
  // mask independently. The identifiers are parsed as 64-bit numbers because the highest category
  // bit, 4294967296, does not fit in 32 bits.
  static int64_t MaskOfSwitches(const LoggingPage& page) {
    int64_t mask = 0;
    for (const auto& row : page.View().Switches) {
      if (row.On) mask |= std::stoll(row.Identifier);
    }
    return mask;
  }
  // Finds a row by its bit, so tests do not depend on row positions. An unknown bit marks the test
  // as failed but still returns row 0, which lets the caller go on with a valid index.
  static size_t RowOf(const LoggingPage& page, int64_t bit) {
    const auto& rows = page.View().Switches;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].Identifier == std::to_string(bit)) return i;
    }
    ADD_FAILURE() << "no switch for " << bit;
    return 0;
  }

  const int32_t level_ = Log::Level();
  const int64_t mask_ = Log::CategoryMask();
  testing::StoreFolder folder_;
  std::shared_ptr<CountingStore> counting_;
  std::shared_ptr<host::SharedStore> store_;
  std::shared_ptr<testing::RecordingEnvironment> environment_ =
      std::make_shared<testing::RecordingEnvironment>();
  std::shared_ptr<testing::ScriptedAlert> alert_ = std::make_shared<testing::ScriptedAlert>();
  std::shared_ptr<testing::RecordingShareSheet> share_ = std::make_shared<testing::RecordingShareSheet>();
};

TEST_F(LoggingPageTest, ThePresetTableAndTheRowsFollowTheLogFrontEnd) {
  const LoggingPresets presets;
  // The first and last presets both have mask 0. The custom one only holds a place there, so mask
  // 0 has to resolve to index 0 and not to index 6.
  const std::vector<int64_t> masks{0, 0x240200, 0x378600, 0x420B700, 0xC20FF00, 0xC37FF00, 0};
  ASSERT_EQ(presets.Entries().size(), masks.size());
  for (size_t i = 0; i < masks.size(); ++i) {
    EXPECT_EQ(presets.Entries()[i].Mask, masks[i]) << i;
    // Presets are looked up by name and the first match wins, so two equal names would make the
    // later one unreachable.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(presets.Entries()[i].Name, presets.Entries()[j].Name);
  }
  EXPECT_EQ(presets.Entries()[0].Name, *Log::LevelName(0));
  EXPECT_EQ(presets.CustomName(), presets.Entries()[6].Name);

  const auto page = MakePage(1, 0);
  // Stops the test on a wrong count, because the loop below indexes 25 rows without checking.
  ASSERT_EQ(page->View().Switches.size(), 25u);
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(page->View().Switches[i].Name, Log::CategoryNames()[i].second);
    EXPECT_EQ(page->View().Switches[i].Identifier, std::to_string(Log::CategoryNames()[i].first));
  }
  // Row 13 is bit 21 (0x200000 = 2097152) and row 24 is bit 32.
  EXPECT_EQ(page->View().Switches[13].Name, "Host");
  EXPECT_EQ(page->View().Switches[13].Identifier, "2097152");
  EXPECT_EQ(page->View().Switches[24].Identifier, "4294967296");
  ASSERT_EQ(page->View().LevelItems.size(), 5u);
  for (int32_t level = 0; level < 5; ++level)
    EXPECT_EQ(page->View().LevelItems[level], *Log::LevelName(level));
  EXPECT_EQ(page->View().PresetItems[0], page->View().LevelItems[0]);
}

// What the page shows when it is made: the switches of the mask, the preset that has the mask (the custom
// one when none has), the level by its name. Making the page saves nothing.
TEST_F(LoggingPageTest, ThePageShowsTheCurrentValues) {
  // The number of switches on is the number of bits in the mask: 0x240200 has three and
  // 0x1FFFFFF00 has 25, which is every row. Levels 7 and -1 have no picker item, so they show no
  // selection, while 0x40000 matches no preset and shows the custom one.
  struct Case {
    int32_t level;
    int64_t mask;
    int levelIndex;
    int presetIndex;
    int switchesOn;
  } cases[] = {{1, 0, 1, 0, 0},          {4, 0x240200, 4, 1, 3},   {0, 0x40000, 0, 6, 1},
               {3, 0xC37FF00, 3, 5, 15}, {7, 0x420B700, -1, 3, 8}, {-1, 0x1FFFFFF00, -1, 6, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << " " << std::hex << c.mask);
    const auto page = MakePage(c.level, c.mask);
    EXPECT_EQ(page->View().LevelIndex, c.levelIndex);
    EXPECT_EQ(page->View().PresetIndex, c.presetIndex);
    EXPECT_EQ(MaskOfSwitches(*page), c.mask);
    int on = 0;
    for (const auto& row : page->View().Switches) on += row.On ? 1 : 0;
    EXPECT_EQ(on, c.switchesOn);
    EXPECT_EQ(Saves(), 0);
    EXPECT_EQ(Log::CategoryMask(), c.mask);
  }
}

// Choosing a preset sets its switches (the switch handler passing over each one the page sets), stores its
// mask and saves once; the custom preset changes nothing and saves nothing.
TEST_F(LoggingPageTest, PresetsSetTheirMasksAndSwitches) {
  // Each case starts from 0x40000, which no preset has, so choosing any of the first six is a real
  // change. Choosing index 6 must leave 0x40000 as it is, although the custom entry itself carries
  // mask 0.
  struct Case {
    int preset;
    int64_t mask;
    int saves;
  } cases[] = {{0, 0, 1},         {1, 0x240200, 1},  {2, 0x378600, 1}, {3, 0x420B700, 1},
               {4, 0xC20FF00, 1}, {5, 0xC37FF00, 1}, {6, 0x40000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    const auto page = MakePage(2, 0x40000);
    ASSERT_EQ(page->View().PresetIndex, 6);
    page->OnPresetChanged(c.preset);
    EXPECT_EQ(Log::CategoryMask(), c.mask);
    EXPECT_EQ(MaskOfSwitches(*page), c.mask);
    EXPECT_EQ(page->View().PresetIndex, c.preset);
    EXPECT_EQ(Saves(), c.saves);
    // The guard has to be down again after the choice, or later toggles by the user would be
    // passed over as the page's own.
    EXPECT_FALSE(page->UpdatingSwitches());
  }
  // Both bits of 0x40200 are already part of preset 5, so the page starts with two of its switches
  // on and must end with all 15 on after a single save.
  const auto page = MakePage(2, 0x40200);
  page->OnPresetChanged(5);
  int on = 0;
  for (const auto& row : page->View().Switches) on += row.On ? 1 : 0;
  EXPECT_EQ(on, 15);
  page->OnPresetChanged(42);  // no such item
  // Still the one save from preset 5, so the index out of range wrote nothing.
  EXPECT_EQ(Saves(), 1);
}

// Each switch turns its own bit on and off, saves each time and selects the preset that has the new mask
// (the preset handler passing over that selection).
TEST_F(LoggingPageTest, EachSwitchTogglesItsBitAndReselectsThePreset) {
  const auto page = MakePage(2, 0);
  int saves = 0;
  for (size_t row = 0; row < page->View().Switches.size(); ++row) {
    const int64_t bit = std::stoll(page->View().Switches[row].Identifier);
    SCOPED_TRACE(bit);
    page->OnCategoryToggled(row, true);
    // Equality with the single bit holds because each round ends by switching its row off again,
    // which brings the mask back to 0 for the next row.
    EXPECT_EQ(Log::CategoryMask(), bit);
    EXPECT_EQ(page->View().PresetIndex, 6);  // no preset is a single bit
    page->OnCategoryToggled(row, false);
    EXPECT_EQ(Log::CategoryMask(), 0);
    EXPECT_EQ(page->View().PresetIndex, 0);
    // The counts are not cleared between rows, so the expected total grows by two per row and
    // reaches 50 after the 25 rows.
    saves += 2;
    EXPECT_EQ(Saves(), saves);
  }

  // 0x40200 is no preset; the Host switch makes it preset 2.
  const auto second = MakePage(2, 0x40200);
  EXPECT_EQ(second->View().PresetIndex, 6);
  // 0x40200 | 0x200000 = 0x240200, the mask at index 1. The single save shows that selecting that
  // preset in code did not save a second time.
  second->OnCategoryToggled(RowOf(*second, 0x200000), true);
  EXPECT_EQ(Log::CategoryMask(), 0x240200);
  EXPECT_EQ(second->View().PresetIndex, 1);
  EXPECT_EQ(Saves(), 1);
  EXPECT_FALSE(second->SelectingPreset());
  // The last switch that was on, off: mask 0 and the none preset, one save.
  const auto third = MakePage(2, 0x800);
  third->OnCategoryToggled(RowOf(*third, 0x800), false);
  EXPECT_EQ(Log::CategoryMask(), 0);
  EXPECT_EQ(third->View().PresetIndex, 0);
  EXPECT_EQ(Saves(), 1);
}

// Reads the stored level with the sqlite3 command line tool rather than through the store, so the
// check sees what is in the database file and not a value held in memory. The tool ends its output
// with a newline, hence the one in the expected text.
TEST_F(LoggingPageTest, TheLevelPickerRoundTrip) {
  const auto page = MakePage(1, 0);
  for (int index : {3, 0, 4, 2, 1}) {
    page->OnLevelChanged(index);
    EXPECT_EQ(Log::Level(), index);
    EXPECT_EQ(*Log::LevelName(Log::Level()), page->View().LevelItems[static_cast<size_t>(index)]);
    EXPECT_EQ(
        folder_.Run("sqlite3 '" + folder_.Database().string() + "' \"SELECT value FROM defaults WHERE key='" +
                    std::string(LogSettings::kLevelKey) + "'\""),
        std::to_string(index) + "\n");
  }
  // Has to come before the next MakePage, which clears the counts.
  EXPECT_EQ(Saves(), 5);
  EXPECT_EQ(MakePage(Log::Level(), 0)->View().LevelIndex, 1);
}

// The choices reach the other executable: a fresh store in another process loads them.
TEST_F(LoggingPageTest, TheSettingsAreLoadedByAFreshProcess) {
  const auto page = MakePage(1, 0);
  page->OnLevelChanged(4);
  page->OnPresetChanged(4);
  page->OnCategoryToggled(RowOf(*page, 0x80000000), true);
  // Bit 31 is not part of preset 4, so the toggle adds it and the result is 0x8C20FF00. The
  // literal 0x80000000 is unsigned, so widening to 64 bits keeps the value positive.
  const int64_t expected = 0xC20FF00 | 0x80000000;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child inherits the parent's level and mask through fork, so both are set to 0 first;
  // otherwise the comparison would hold even if nothing were loaded. The result travels back only
  // as the exit status, and _exit ends the child without running the fixture's destructor or the
  // rest of the test program.
  if (child == 0) {
    Log::SetLevel(0);
    Log::SetCategoryMask(0);
    const auto fresh = folder_.OpenStore();
    fresh->LoadLogSettings();
    ::_exit(Log::Level() == 4 && Log::CategoryMask() == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only when the child ended normally, so this is checked before it
  // is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LoggingPageTest, TheSizeLine) {
  // The limits are exclusive: 1024 is still shown in bytes and 1025 becomes 1 KiB, just as 1048576
  // is 1024 KiB and 1048577 is 1 MiB. Fractions are cut off, so 1572864 (1.5 MiB) shows 1.
  struct Case {
    int64_t size;
    std::string number;
    UiTexts::Key suffix;
  } cases[] = {{0, "0", UiTexts::kLogByteSuffix},         {1024, "1024", UiTexts::kLogByteSuffix},
               {1025, "1", UiTexts::kLogKiBSuffix},       {2047, "1", UiTexts::kLogKiBSuffix},
               {1048576, "1024", UiTexts::kLogKiBSuffix}, {1048577, "1", UiTexts::kLogMiBSuffix},
               {1572864, "1", UiTexts::kLogMiBSuffix},    {0x2800000, "40", UiTexts::kLogMiBSuffix}};
  for (const auto& c : cases) {
    EXPECT_EQ(LoggingPage::SizeText(c.size),
              UiTexts::Text(UiTexts::kLogSizePrefix) + c.number + UiTexts::Text(c.suffix))
        << c.size;
  }
  for (const char* culture : {"en", "de"}) {
    UiTexts::SetCulture(culture);
    const auto length = [](UiTexts::Key suffix) {
      return PropertyEditPage::Utf16Length(UiTexts::Text(UiTexts::kLogSizePrefix) + UiTexts::Text(suffix));
    };
    EXPECT_EQ(length(UiTexts::kLogMiBSuffix), 22u) << culture;
    EXPECT_EQ(length(UiTexts::kLogKiBSuffix), 22u) << culture;
    EXPECT_EQ(length(UiTexts::kLogByteSuffix), 25u) << culture;
  }
  // Ends the culture override, so it does not carry over to what follows. The checks above are
  // EXPECTs, which do not leave the test early, so this line is reached even when one of them
  // fails.
  UiTexts::SetCulture(std::nullopt);

  // Set before the page is made, because the page reads the size then.
  environment_->logSize = 1025;
  EXPECT_EQ(MakePage(1, 0)->View().SizeText, LoggingPage::SizeText(1025));
}

TEST_F(LoggingPageTest, ClearAsksFirstAndThenRefreshesTheSize) {
  environment_->logSize = 5000;
  const auto page = MakePage(1, 0);
  // Drops the calls recorded while the page was made, so that only those caused by the clear
  // button are compared. The new size of 100 then tells a refreshed line from the old one.
  environment_->calls.clear();
  environment_->logSize = 100;
  page->OnClearClicked();
  ASSERT_EQ(alert_->questions.size(), 1u);
  EXPECT_EQ(alert_->questions[0].title, UiTexts::Text(UiTexts::kLogClear));
  EXPECT_EQ(alert_->questions[0].accept, UiTexts::Text(UiTexts::kDeleteAccept));
  // Refusing must neither touch the log nor read its size again, so the line still shows 5000.
  alert_->Answer(false);
  EXPECT_TRUE(environment_->calls.empty());
  EXPECT_EQ(page->View().SizeText, LoggingPage::SizeText(5000));
  page->OnClearClicked();
  alert_->Answer(true);
  // The size is read after the log is cleared; the other order would show the old size.
  EXPECT_EQ(environment_->calls, (std::vector<std::string>{"clear-log", "log-size"}));
  EXPECT_EQ(page->View().SizeText, LoggingPage::SizeText(100));
}

TEST_F(LoggingPageTest, ShareHandsTheArchiveOverOrSaysThereIsNone) {
  {
    const auto page = MakePage(1, 0);
    page->OnShareClicked();  // nothing exported
    ASSERT_EQ(alert_->questions.size(), 1u);
    EXPECT_EQ(alert_->questions[0].title, UiTexts::Text(UiTexts::kLogNoLogTitle));
    EXPECT_EQ(alert_->questions[0].message, UiTexts::Text(UiTexts::kLogNoLogMessage));
    EXPECT_EQ(alert_->questions[0].accept, UiTexts::Text(UiTexts::kDismiss));
    environment_->exported = "";
    page->OnShareClicked();
    EXPECT_EQ(alert_->questions.size(), 2u);
    EXPECT_TRUE(share_->requests.empty());
  }
  // The anchor needs both conditions: a tablet on which the platform check does not hold gets a
  // request without one.
  struct Case {
    bool platformHolds;
    platform::DeviceKind kind;
    bool anchored;
  } cases[] = {{true, platform::DeviceKind::Phone, false},
               {true, platform::DeviceKind::Tablet, true},
               {false, platform::DeviceKind::Tablet, false}};
  environment_->exported = "/logs/20261217.zip";
  for (const auto& c : cases) {
    share_->requests.clear();
    const auto page = MakePage(1, 0, c.platformHolds, c.kind);
    environment_->calls.clear();
    // Changed after the page was made, so the line can show 1 only if the size is read again once
    // sharing has finished.
    environment_->logSize = 1;
    page->OnShareClicked();
    ASSERT_EQ(share_->requests.size(), 1u);
    EXPECT_EQ(share_->requests[0].title, UiTexts::Text(UiTexts::kLogShareTitle));
    EXPECT_EQ(share_->requests[0].file, "/logs/20261217.zip");
    // Stops the test when the anchor is missing, since the lines below dereference it.
    ASSERT_EQ(share_->requests[0].anchor.has_value(), c.anchored);
    if (c.anchored) {
      EXPECT_EQ(share_->requests[0].anchor->y, 20);
      EXPECT_EQ(share_->requests[0].anchor->width, 0);
    }
    EXPECT_EQ(environment_->calls, std::vector<std::string>{"export-log"});
    // The calls are compared before and after this, which shows that the size is read when the
    // sheet reports its end and not when it opens.
    share_->Finish();
    EXPECT_EQ(environment_->calls, (std::vector<std::string>{"export-log", "log-size"}));
    EXPECT_EQ(page->View().SizeText, LoggingPage::SizeText(1));
  }
  // Nothing took the archive (no file manager): the user is told where it is.
  alert_->questions.clear();
  const auto page = MakePage(1, 0);
  page->OnShareClicked();
  EXPECT_TRUE(alert_->questions.empty());
  // The question about the archive appears only once the sheet reports that nothing took it;
  // opening the sheet asks nothing.
  share_->Finish(false);
  ASSERT_EQ(alert_->questions.size(), 1u);
  EXPECT_EQ(alert_->questions[0].message, UiTexts::Text(UiTexts::kLogNotHandedOver) + "/logs/20261217.zip");
  EXPECT_EQ(alert_->questions[0].cancel, "");
}

// A save that fails is shown once per change; the choice stays in effect in this process.
TEST_F(LoggingPageTest, AFailedSaveIsShownAndTheChoiceStaysInEffect) {
  const auto page = MakePage(1, 0);
  counting_->failing = true;
  // The handlers run as UI callbacks, so the store's exception must end inside the page and become
  // a question. Two failed changes give two questions.
  EXPECT_NO_THROW(page->OnLevelChanged(3));
  EXPECT_NO_THROW(page->OnPresetChanged(1));
  EXPECT_EQ(Log::Level(), 3);
  EXPECT_EQ(Log::CategoryMask(), 0x240200);
  ASSERT_EQ(alert_->questions.size(), 2u);
  EXPECT_EQ(alert_->questions[0].title, UiTexts::Text(UiTexts::kErrorTitle));
  EXPECT_EQ(alert_->questions[0].message, UiTexts::Text(UiTexts::kLogSaveFailed));
  counting_->failing = false;
  // With the store working again the next change saves without a question. The count is 1 because
  // failed writes were not counted, and Saves() also checks that the level key was written along
  // with the mask.
  page->OnCategoryToggled(RowOf(*page, 0x100), true);
  EXPECT_EQ(alert_->questions.size(), 2u);
  EXPECT_EQ(Saves(), 1);
}

}  // namespace
}  // namespace tarvex::app
