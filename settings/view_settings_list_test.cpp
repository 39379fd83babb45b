/*
 * Checks the list together with its entries: where insertions land, which setters notify, what
 * Lookup answers, and how clones and a destroyed list are cut off from events. The tests use real
 * ViewSettings objects and collect event codes in local vectors or counters. The lookup test also
 * installs the process-wide number source and has to take it out again.
 */
#include "settings/view_settings_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvex::settings {
namespace {

using ::testing::ElementsAre;

TEST(ViewSettingsTest, InsertPositions) {
  ViewSettingsList list;
  list.Insert(-1, std::make_shared<ViewSettings>("a"));
  // The order grows as a; a b; c a b; c d a b. Index 5 is past the single element present, so it
  // appends.
  list.Insert(5, std::make_shared<ViewSettings>("b"));
  list.Insert(0, std::make_shared<ViewSettings>("c"));
  list.Insert(1, std::make_shared<ViewSettings>("d"));
  std::vector<std::string> keys;
  for (const auto& entry : list.Snapshot()) keys.push_back(entry->Key());
  EXPECT_THAT(keys, ElementsAre("c", "d", "a", "b"));
  EXPECT_EQ(list.FindByKey("a")->Key(), "a");
  EXPECT_EQ(list.FindByKey("A"), nullptr);
}

TEST(ViewSettingsTest, NotifyingSettersReachTheList) {
  ViewSettingsList list;
  auto entry = std::make_shared<ViewSettings>("a");
  std::vector<int32_t> listCodes;
  std::vector<int32_t> ids;
  // Subscribed before the insertion, so the insertion's own event is counted too.
  list.Changed.Subscribe([&](int32_t code) { listCodes.push_back(code); });
  entry->Changed.Subscribe([&](int32_t id) { ids.push_back(id); });
  list.Insert(-1, entry);
  entry->SetEnabled(true);  // unchanged
  entry->SetEnabled(false);
  entry->SetViewValue(3);
  entry->SetViewText("t");
  entry->SetViewText("t");
  entry->SetSourceText("s");  // plain
  // Two of the six setter calls repeat the current value and SetSourceText never raises, which
  // leaves three ids.
  EXPECT_THAT(ids, ElementsAre(2, 6, 14));
  // One 94 for the insertion and one for each of the three real changes; the entry's id is not
  // passed on.
  EXPECT_THAT(listCodes, ElementsAre(94, 94, 94, 94));
}

TEST(ViewSettingsTest, LookupTable) {
  struct Case {
    const char* name;
    bool enabled;
    std::string viewText;
    std::string sourceText;
    int32_t result;
    std::string text;
  };
  const std::string prefix(ViewSettingsList::kLookupPrefix);
  const std::vector<Case> cases = {
      {"enabled, no texts", true, "", "", 7, ""},
      {"disabled still builds the text", false, "v", "src|rest", -1, prefix + "src"},
      {"separator absent", true, "v", "whole", 7, prefix + "whole"},
      {"separator first", true, "v", "|starts", 7, prefix + "|starts"},
      {"no view text", true, "", "src|rest", 7, ""},
  };
  // Answers 7 for the key used by the table, so a result of 7 shows that the source was asked with
  // the entry's key.
  ViewSettings::SetDerivedNumberSource([](std::string_view key) { return key == "k" ? 7 : 0; });
  for (const auto& c : cases) {
    ViewSettingsList list;
    auto entry = std::make_shared<ViewSettings>("k");
    entry->SetEnabled(c.enabled);
    entry->SetViewText(c.viewText);
    entry->SetSourceText(c.sourceText);
    list.Insert(-1, entry);
    // A marker that no case expects; it proves that Lookup writes the text even when it builds
    // none.
    std::string text = "stale";
    EXPECT_EQ(list.Lookup("k", text), c.result) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
  ViewSettingsList list;
  std::string text = "stale";
  EXPECT_EQ(list.Lookup("unknown", text), -1);
  EXPECT_EQ(text, ViewSettingsList::kLookupDefaultText);
  // The source is shared by the whole process, so leaving it installed would change DerivedNumber
  // for later tests.
  ViewSettings::SetDerivedNumberSource(nullptr);
}

TEST(ViewSettingsTest, CloneHasItsOwnLockAndNoHandlers) {
  ViewSettings entry("k");
  int raised = 0;
  entry.Changed.Subscribe([&](int32_t) { ++raised; });
  entry.SetViewText("v");
  entry.SetSecondNumber(4);
  const auto copy = entry.Clone();
  EXPECT_EQ(copy->Key(), "k");
  EXPECT_EQ(copy->ViewText(), "v");
  EXPECT_EQ(copy->SecondNumber(), 4);
  copy->SetEnabled(false);
  // The one event comes from SetViewText on the original. SetSecondNumber raises nothing, and
  // disabling the copy does not reach the original's handler.
  EXPECT_EQ(raised, 1);
  EXPECT_TRUE(entry.Enabled());
}

TEST(ViewSettingsTest, ListStopsListeningWhenItGoesAway) {
  auto entry = std::make_shared<ViewSettings>("k");
  {
    ViewSettingsList list;
    // The entry is also owned outside this block, so it survives the list and can still raise
    // events.
    list.Insert(-1, entry);
  }
  entry->SetEnabled(false);  // must not reach the destroyed list
  EXPECT_FALSE(entry->Enabled());
}

}  // namespace
}  // namespace tarvex::settings
