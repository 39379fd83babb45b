/*
 * Holds the column tables of the settings stores to one another and to the host entry's JSON keys,
 * so a rename or an insertion in one table that the others do not follow fails a test. Columns are
 * addressed by position throughout, because MakeSchema and GetTag in the row provider use a
 * column's index as its tag. The first test looks at each table alone, the next compares tables
 * with each other, and the last compares the host table with the constants in HostSettings.
 */
#include "settings/settings_row_names.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <span>
#include <string>

#include "settings/host_settings.h"

namespace tarvex::settings {
namespace {

std::string_view NameOf(std::span<const SettingsColumnName> columns, size_t index) { return columns[index].name; }

TEST(SettingsRowNamesTest, EveryStoreNamesItsColumnsOnce) {
  const std::map<std::string, std::span<const SettingsColumnName>> stores = {
      {"host", kHostSettingsColumns},       {"status", kStatusRowColumns},
      {"string list", kStringListColumns},  {"info", kInfoRowColumns},
      {"view", kViewSettingsColumns},       {"session options", kSessionOptionsColumns},
      {"extended", kExtendedSettingsColumns}, {"numeric", kNumericSettingsColumns}};
  size_t total = 0;
  for (const auto& [store, columns] : stores) {
    std::set<std::string_view> names;
    for (const auto& column : columns) {
      // A set reports a repeated name through the second value of insert. Names must be unique
      // within a table because GetTag returns the first match, which would leave a second column
      // of that name out of reach by name.
      EXPECT_TRUE(names.insert(column.name).second) << store << ": " << column.name;
      EXPECT_NE(std::string_view("sipcrtv").find(static_cast<char>(column.typeCode)), std::string_view::npos)
          << store << ": " << column.name;
    }
    total += columns.size();
  }
  // The total is the sum over the eight tables, so a column added or dropped in one changes it
  // unless another table makes up for it.
  EXPECT_EQ(total, 204u);
  const std::set<std::string_view> storeNames = {
      SettingsRowNames::kViewSettingsStore, SettingsRowNames::kNumericSettingsStore,
      SettingsRowNames::kStringListStore,   SettingsRowNames::kInfoRowStore,
      SettingsRowNames::kExtendedSettingsStore, SettingsRowNames::kHostSettingsStore,
      SettingsRowNames::kStatusRowStore,    SettingsRowNames::kSessionOptionsStore};
  // Equal names collapse in the set, so 8 means that no two stores share a name.
  EXPECT_EQ(storeNames.size(), 8u);
}

TEST(SettingsRowNamesTest, SharedNamesAgree) {
  for (const auto columns : {std::span<const SettingsColumnName>(kHostSettingsColumns),
                             std::span<const SettingsColumnName>(kStringListColumns),
                             std::span<const SettingsColumnName>(kViewSettingsColumns),
                             std::span<const SettingsColumnName>(kNumericSettingsColumns)})
    EXPECT_EQ(NameOf(columns, 0), SettingsRowNames::kKeyColumn);
  EXPECT_EQ(NameOf(kNumericSettingsColumns, 1), NameOf(kStringListColumns, 1));
  EXPECT_EQ(NameOf(kViewSettingsColumns, 9), NameOf(kHostSettingsColumns, 5));
  EXPECT_EQ(NameOf(kInfoRowColumns, 4), NameOf(kStatusRowColumns, 4));

  // Maps an extended column to the status column it mirrors: {13, 8} says that extended column 13
  // has the name and type code of status column 8. The indexes differ in each pair, so a tag of
  // one store does not fit the other.
  const std::map<size_t, size_t> extendedToStatus = {{0, 7},   {6, 0},   {7, 1},   {8, 2},   {9, 3},   {10, 4},
                                                     {11, 5},  {12, 6},  {13, 8},  {18, 9},  {19, 10}, {20, 11},
                                                     {21, 12}, {22, 13}, {33, 28}, {34, 29}, {35, 30}};
  std::set<std::string_view> statusNames;
  for (const auto& column : kStatusRowColumns) statusNames.insert(column.name);
  for (size_t i = 0; i < kExtendedSettingsColumns.size(); ++i) {
    const auto found = extendedToStatus.find(i);
    if (found != extendedToStatus.end()) {
      EXPECT_EQ(NameOf(kExtendedSettingsColumns, i), NameOf(kStatusRowColumns, found->second)) << i;
      EXPECT_EQ(kExtendedSettingsColumns[i].typeCode, kStatusRowColumns[found->second].typeCode) << i;
    } else {
      // A column outside the map must not reuse a status name, so a newly shared name has to be
      // entered in the map.
      EXPECT_EQ(statusNames.count(NameOf(kExtendedSettingsColumns, i)), 0u) << i;
    }
  }
}

TEST(SettingsRowNamesTest, HostColumnsUseTheEntrysJsonKeys) {
  const std::map<size_t, std::string_view> keyed = {
      {0, HostSettings::kInstanceIdKey}, {1, HostSettings::kText0Key},     {3, HostSettings::kEndpointKey},
      {4, HostSettings::kText2Key},      {6, HostSettings::kValue6Key},    {8, HostSettings::kText201BKey},
      {9, HostSettings::kText203Key},    {10, HostSettings::kTime204Key},  {11, HostSettings::kTime205Key},
      {12, HostSettings::kValue206Key},  {13, HostSettings::kValue207Key}, {14, HostSettings::kFlag208Key},
      {15, HostSettings::kFlag209Key},   {16, HostSettings::kOrderKey},    {17, HostSettings::kTablesRecordKey},
      {26, HostSettings::kFlag211Key},   {27, HostSettings::kValue215Key}};
  for (const auto& [column, key] : keyed) EXPECT_EQ(NameOf(kHostSettingsColumns, column), key) << column;
  // Columns 2 and 7 have names of their own although their properties have keys.
  EXPECT_NE(NameOf(kHostSettingsColumns, 2), HostSettings::kText1Key);
  EXPECT_NE(NameOf(kHostSettingsColumns, 7), HostSettings::kText201AKey);
}

}  // namespace
}  // namespace tarvex::settings
