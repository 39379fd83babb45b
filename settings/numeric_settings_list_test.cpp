/*
 * Checks the list together with its entries: the default table, which setters take effect, the
 * codes raised, insertion, JSON loading, replacement and cloning. Handlers collect the raised
 * codes in local vectors, and the tests compare the whole sequence, so a missing event fails them
 * as much as a surplus one. Most tests start from the five defaults and reach the editable entry
 * through Find.
 */
#include "settings/numeric_settings_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "settings/json_settings_exception.h"

namespace tarvex::settings {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(NumericSettingsTest, DefaultEntries) {
  NumericSettingsList list(true);
  const auto entries = list.Snapshot();
  ASSERT_EQ(entries.size(), 5u);
  const std::vector<std::vector<int32_t>> values = {{1, 75, 10, 6, 5, -1},
                                                    {1, 85, 10, 6, 8, -1},
                                                    {1, 65, 8, 4, 5, 201400},
                                                    {1, 55, 6, 2, 3, 61440},
                                                    {1, 35, 4, 1, 1, 30720}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(entries[i]->Name(), NumericSettingsList::kDefaultNames[i]);
    EXPECT_EQ(entries[i]->Caption(), NumericSettingsList::kDefaultCaptions[i]);
    // Value counts from 1 and the table from 0, so Value(2) of entry 0 is compared with
    // values[0][1], which is 75.
    for (int v = 1; v <= 6; ++v) EXPECT_EQ(entries[i]->Value(v), values[i][v - 1]) << i << " " << v;
  }
  EXPECT_EQ(list.IndexOf("quality"), 2);
  EXPECT_EQ(list.IndexOf("missing"), -1);
  EXPECT_EQ(NumericSettingsList(false).Snapshot().size(), 0u);
}

TEST(NumericSettingsTest, OnlyTheEditableEntryChanges) {
  NumericSettingsList list(true);
  std::vector<int32_t> listCodes;
  list.Changed.Subscribe([&](int32_t code) { listCodes.push_back(code); });
  const auto editable = list.Find(NumericSettings::kEditableName);
  const auto second = list.Snapshot()[1];
  std::vector<int32_t> ids;
  editable->Changed.Subscribe([&](int32_t id) { ids.push_back(id); });

  // The "standard" entry is not editable: the call leaves 85 in place and must add nothing to
  // listCodes.
  second->SetValue2(70);
  EXPECT_EQ(second->Value2(), 85);
  editable->SetValue2(75);  // same value
  editable->SetValue2(70);
  editable->SetValue6(9);
  EXPECT_EQ(editable->Value2(), 70);
  // The id is one above the value's number, 3 for value 2 and 7 for value 6. Setting 75 over 75
  // raises nothing, so three setter calls give two ids.
  EXPECT_THAT(ids, ElementsAre(3, 7));
  EXPECT_THAT(listCodes, ElementsAre(44, 44));
}

TEST(NumericSettingsTest, InsertAppendsPastTheEndAndRaisesOutsideItsLock) {
  NumericSettingsList list(true);
  // A handler that reads the list from another thread would wait forever if the lock were still held.
  list.Changed.Subscribe([&](int32_t) {
    // The read has to come from another thread. The lock is re-entrant, so a read in the handler's
    // own thread would succeed even with the lock held.
    auto read = std::async(std::launch::async, [&] { return list.Snapshot().size(); });
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  });
  auto entry = std::make_shared<NumericSettings>("c", 0, 0, 0, 0, 0, 0, "extra");
  list.Insert(99, entry);
  // The defaults fill indexes 0 to 4, so index 99 is cut to 5.
  EXPECT_EQ(list.IndexOf("extra"), 5);
  list.Insert(0, std::make_shared<NumericSettings>("c", 0, 0, 0, 0, 0, 0, "first"));
  EXPECT_EQ(list.IndexOf("first"), 0);
}

TEST(NumericSettingsTest, JsonKeepsOnlyTheEditableEntry) {
  NumericSettingsList list(true);
  const Json array = list.ToJsonArray();
  ASSERT_EQ(array.size(), 1u);
  EXPECT_EQ(array[0][std::string(NumericSettings::kColumns[0])], NumericSettings::kEditableName);
  // Name and caption take columns 0 and 1, so value n is in column n + 1 and column 3 holds value
  // 2.
  EXPECT_EQ(array[0][std::string(NumericSettings::kColumns[3])], 75);

  Json other = Json::object();
  other[std::string(NumericSettings::kColumns[0])] = "quality";
  other[std::string(NumericSettings::kColumns[3])] = 65;
  const auto loaded = NumericSettings::FromJson(other);
  // The object carries 65 in column 3, yet under the name "quality" the values are expected to
  // stay 0; only the editable entry's values are taken from JSON.
  for (int v = 1; v <= 6; ++v) EXPECT_EQ(loaded->Value(v), 0);
}

// Builds an entry object with the editable name and value 2 alone. The caption is a parameter
// because it decides whether LoadEntries uses the entry or drops it.
Json EditableObject(int32_t value2, std::string_view caption) {
  Json object = Json::object();
  object[std::string(NumericSettings::kColumns[0])] = NumericSettings::kEditableName;
  object[std::string(NumericSettings::kColumns[1])] = caption;
  object[std::string(NumericSettings::kColumns[3])] = value2;
  return object;
}

TEST(NumericSettingsTest, LoadEntriesReplacesTheEditableEntryAndKeepsListening) {
  NumericSettingsList list(true);
  std::vector<int32_t> codes;
  list.Changed.Subscribe([&](int32_t code) { codes.push_back(code); });
  // Both elements carry the editable name, but the second has another caption and is dropped, so
  // value 2 ends at 40 and not 41.
  list.LoadEntries(Json::array({EditableObject(40, NumericSettingsList::kLoadedCaption), EditableObject(41, "other")}));
  const auto editable = list.Find(NumericSettings::kEditableName);
  EXPECT_EQ(editable->Value2(), 40);
  editable->SetValue3(1);
  // The single 44 comes from SetValue3 on the replacement. It shows that the list listens to the
  // new entry once and that the load itself raised nothing.
  EXPECT_THAT(codes, ElementsAre(44));
}

TEST(NumericSettingsTest, RejectedElementStillRestoresTheSubscriptions) {
  NumericSettingsList list(true);
  std::vector<int32_t> codes;
  list.Changed.Subscribe([&](int32_t code) { codes.push_back(code); });
  // The element 5 is a number, not an object, so the load throws after the first element has been
  // applied.
  EXPECT_THROW(list.LoadEntries(Json::array({EditableObject(40, NumericSettingsList::kLoadedCaption), 5})),
               JsonSettingsException);
  const auto editable = list.Find(NumericSettings::kEditableName);
  EXPECT_EQ(editable->Value2(), 40);  // replaced before the rejected element
  editable->SetValue2(41);
  EXPECT_THAT(codes, ElementsAre(44));
}

TEST(NumericSettingsTest, ReplaceAnswersNotFoundForAnUnknownName) {
  NumericSettingsList list(true);
  EXPECT_EQ(list.Replace(std::make_shared<NumericSettings>("c", 0, 0, 0, 0, 0, 0, "unknown")),
            NumericSettingsList::kNotFound);
  EXPECT_EQ(list.Replace(std::make_shared<NumericSettings>("c", 0, 0, 0, 0, 0, 0, "economy")), 0);
  // The new caption shows that the stored entry itself was exchanged, since the name is the same
  // as before.
  EXPECT_EQ(list.Find("economy")->Caption(), "c");
}

TEST(NumericSettingsTest, CloneHasItsOwnLockAndNoHandlers) {
  NumericSettingsList list(true);
  const auto editable = list.Find(NumericSettings::kEditableName);
  int raised = 0;
  // Subscribed before Clone, so a handler copied along with the values would count the copy's
  // change in raised.
  editable->Changed.Subscribe([&](int32_t) { ++raised; });
  const auto copy = editable->Clone();
  EXPECT_EQ(copy->Value2(), 75);
  copy->SetValue2(1);
  EXPECT_EQ(raised, 0);
  EXPECT_EQ(editable->Value2(), 75);
}

}  // namespace
}  // namespace tarvex::settings
