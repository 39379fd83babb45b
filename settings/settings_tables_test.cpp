/*
 * Checks the JSON form of ValueRecord in both directions, the rejection of members of the wrong
 * kind, and the uniqueness of the interface names. The round-trip cases compare exact text, so
 * member order, base64 and time format are all pinned, not just the values.
 */
#include "settings/settings_tables.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/common/time_value.h"
#include "settings/json_settings_exception.h"

namespace tarvex::settings {
namespace {

using foundation::ExtendedValueRecord;
using foundation::TimeValue;
using foundation::ValueRecord;

TEST(SettingsTablesTest, RecordsRoundTripInTheirWrittenForm) {
  ValueRecord bare;
  bare.First = 3;
  bare.Second = -4;
  ValueRecord full = bare;
  // The number has its top bit set, so it is negative as int32 and must appear as 3221536814. The
  // bytes 9, 8 encode to "CQg=" and the single byte 7 to "Bw==".
  full.Item = ExtendedValueRecord{static_cast<int32_t>(0xC004C02E), {9, 8}, {7}, "subject",
                                  TimeValue::FromDate(2026, 1, 2).Ticks(), TimeValue::FromDate(2027, 1, 2).Ticks()};
  // Only the arrays and the text are emptied; the number and both times must still be written.
  ValueRecord noData = full;
  noData.Item->FirstData.clear();
  noData.Item->SecondData.clear();
  noData.Item->Text.clear();

  struct Case {
    const char* name;
    ValueRecord record;
    const char* json;
  };
  const Case cases[] = {
      {"empty", ValueRecord{}, R"({"First":0,"Second":0})"},
      {"numbers only", bare, R"({"First":3,"Second":-4})"},
      {"full detail", full,
       R"({"Item":{"Number":3221536814,"FirstData":"CQg=","SecondData":"Bw==","Text0":"subject",)"
       R"("FirstTime":"2026-01-02T00:00:00.0000000Z","SecondTime":"2027-01-02T00:00:00.0000000Z"},)"
       R"("First":3,"Second":-4})"},
      {"detail without data", noData,
       R"({"Item":{"Number":3221536814,"FirstTime":"2026-01-02T00:00:00.0000000Z",)"
       R"("SecondTime":"2027-01-02T00:00:00.0000000Z"},"First":3,"Second":-4})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json written = SettingsTables::ToJson(c.record);
    EXPECT_EQ(written.dump(), c.json);
    // Reading starts from the dumped text, not from the Json object in memory, so the parse is
    // part of the round trip.
    EXPECT_EQ(SettingsTables::FromJson(Json::parse(written.dump())), c.record);
  }
  EXPECT_EQ(SettingsTables::FromJson(Json::object()), ValueRecord{});
}

TEST(SettingsTablesTest, WrongKindsRaiseTheInvalidDataError) {
  // One case for each way to miss the kind: a number for an object, a negative for an unsigned, a
  // number for base64, a text for a number, and a fraction for an integer.
  for (const char* json : {R"({"Item": 5})", R"({"Item": {"Number": -1}})", R"({"Item": {"FirstData": 1}})",
                           R"({"First": "1"})", R"({"Second": 1.5})"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(SettingsTables::FromJson(Json::parse(json)), JsonSettingsException);
  }
}

TEST(SettingsTablesTest, NameTablesHoldDistinctNames) {
  std::set<std::string_view> names(SettingsTables::ExcludedInterfaceNames.begin(),
                                   SettingsTables::ExcludedInterfaceNames.end());
  names.insert(SettingsTables::VirtualInterfaceNames.begin(), SettingsTables::VirtualInterfaceNames.end());
  // 16 and 11 names make 27 only if no name repeats within a table or between the two.
  EXPECT_EQ(names.size(), 27u);
}

}  // namespace
}  // namespace tarvex::settings
