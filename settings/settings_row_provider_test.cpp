/*
 * Tests the common rules of the row providers through four stores, then what the info, string
 * list, view and numeric stores answer. The rule tests cross the Stores table with the Members
 * table and make a fresh provider for each call, so no call sees state that another left in its
 * provider. The remaining tests drive providers by hand, with Open, MoveNext and GetRow in that
 * order where rows are enumerated. The fixture loads a preset into the default controller before
 * each test and clears the process-wide profile lookup afterwards.
 */
#include "settings/settings_row_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "foundation/errors/result_code.h"
#include "settings/info_row_provider.h"
#include "settings/numeric_settings_provider.h"
#include "settings/string_list_provider.h"
#include "settings/testing/settings_test_environment.h"
#include "settings/view_settings_provider.h"

namespace tarvex::settings {
namespace {

using foundation::PropertyList;
using foundation::ResultCode;
using Row = std::optional<PropertyList>;

// A sink that is not a message server.
class OtherSink : public messaging::IMessageSink {
 public:
  int32_t Send(const messaging::Message&) override { return 0; }
  asio::awaitable<int32_t> SendAsync(const messaging::Message&) override { co_return 0; }
};

using Factory = std::function<std::shared_ptr<messaging::IRowProvider>(const std::string&, messaging::IMessageSink&)>;

// The name is more than a label for failures: UnsupportedWritesAnswerNotImplemented compares it
// with "numeric" to choose its cases.
struct Store {
  const char* name;
  Factory create;
};

const std::vector<Store>& Stores() {
  static const std::vector<Store> stores = {{"view", &ViewSettingsProvider::Create},
                                            {"numeric", &NumericSettingsProvider::Create},
                                            {"string list", &StringListProvider::Create},
                                            {"info", &InfoRowProvider::Create}};
  return stores;
}

// Every member of a provider, as (name, call) pairs; the writing ones are marked.
struct Member {
  const char* name;
  bool writes;
  std::function<int32_t(messaging::IRowProvider&)> call;
};

// The calls capture nothing, which is why the empty list is static. UpdateRow starts with a filled
// row and expects it gone afterwards, so that entry suits just those tests in which the call is
// refused or unsupported.
std::vector<Member> Members() {
  static const PropertyList empty;
  return {
      {"Open", false, [](auto& p) { return p.Open(nullptr); }},
      {"MoveNext", false, [](auto& p) { return p.MoveNext(); }},
      {"GetRow", false, [](auto& p) { Row row; return p.GetRow(row); }},
      {"Close", false, [](auto& p) { return p.Close(); }},
      {"GetRowByKey", false, [](auto& p) { Row row; return p.GetRowByKey(empty, row); }},
      {"PutRow", true, [](auto& p) { return p.PutRow(3, empty); }},
      {"UpdateRow", true, [](auto& p) { Row row = PropertyList(); int32_t r = p.PutRowAndGet(3, empty, row); EXPECT_FALSE(row); return r; }},
      {"DeleteRow", true, [](auto& p) { return p.Execute(3, empty); }},
      {"RunCommand", true, [](auto& p) { return p.ExecuteWithValue(0x10, 1, empty); }},
  };
}

class RowProviderTest : public SettingsEnvironment {
 protected:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    SettingsController::Instance()->ApplyPreset(2);
  }
  void TearDown() override {
    // The lookup is static and outlives a test, while the profile test installs a lambda that
    // refers to its own locals. Clearing it here keeps later tests from calling into a stack frame
    // that is gone.
    SettingsRowProvider::SetProfileLookup(nullptr);
    SettingsEnvironment::TearDown();
  }

  messaging::MessageServer session_;
};

// Writing members are expected to fail with the same code as reading ones, because WriteAllowed
// tests for the session before it asks about the listener.
TEST_F(RowProviderTest, AStoreWithoutAMessageSessionFailsEveryMember) {
  OtherSink other;
  for (const auto& store : Stores()) {
    for (const auto& member : Members()) {
      auto provider = store.create("", other);
      EXPECT_EQ(member.call(*provider), ResultCode::kFailure) << store.name << " " << member.name;
    }
  }
}

TEST_F(RowProviderTest, ASessionThatAListenerAcceptedMayNotWrite) {
  session_.SetAcceptedByListener(true);
  for (const auto& store : Stores()) {
    for (const auto& member : Members()) {
      if (!member.writes) continue;
      auto provider = store.create("", session_);
      EXPECT_EQ(member.call(*provider), ResultCode::kAccessDenied) << store.name << " " << member.name;
    }
  }
  // Reading stays open to it.
  auto provider = InfoRowProvider::Create("", session_);
  EXPECT_EQ(provider->Open(nullptr), 0);
  EXPECT_EQ(provider->MoveNext(), 0);
}

TEST_F(RowProviderTest, UnsupportedWritesAnswerNotImplemented) {
  for (const auto& store : Stores()) {
    for (const auto& member : Members()) {
      if (!member.writes) continue;
      // Members are picked by the text "Row" in their names: PutRow, UpdateRow and DeleteRow of
      // the numeric store are skipped, while its RunCommand is still tested. That leaves 13 of the
      // 16 pairs of store and writing member.
      const bool numericUpdate =
          std::string_view(store.name) == "numeric" && std::string_view(member.name).find("Row") != std::string_view::npos;
      if (numericUpdate) continue;
      auto provider = store.create("", session_);
      EXPECT_EQ(member.call(*provider), ResultCode::kNotImplemented) << store.name << " " << member.name;
    }
  }
}

TEST_F(RowProviderTest, SingleRowStoreAnswersOneRowPerOpen) {
  auto provider = InfoRowProvider::Create("", session_);
  // Before the first Open there is no row, so the answer is 1. One Open then gives a single 0, and
  // the MoveNext after GetRow is back at 1.
  EXPECT_EQ(provider->MoveNext(), 1);
  EXPECT_EQ(provider->Open(nullptr), 0);
  EXPECT_EQ(provider->MoveNext(), 0);
  Row row;
  EXPECT_EQ(provider->GetRow(row), 0);
  EXPECT_TRUE(row);
  EXPECT_EQ(provider->MoveNext(), 1);
  EXPECT_EQ(provider->Close(), 0);
}

TEST_F(RowProviderTest, InfoRowCarriesTheHostWord) {
  struct Case {
    int32_t word;
    int32_t column5;
  };
  // Among the four words just 0x0401 has bit 0x400 set, and it is the one expected to give 1024 in
  // column 5. Column 10 is expected to hold the whole word.
  for (const auto& c : std::vector<Case>{{0x0401, 1024}, {0x8031D, 0}, {0x80011, 0}, {0x2011, 0}}) {
    // The holder is one shared instance, so each case resets it before setting its own word.
    HostInfoHolder::Instance().ResetForTesting();
    HostInfoHolder::Instance().TrySetValue(u'C', c.word);
    auto provider = InfoRowProvider::Create("", session_);
    Row row;
    ASSERT_EQ(provider->GetRowByKey(PropertyList(), row), 0);
    int32_t value = 0;
    EXPECT_TRUE(row->TryGetInt32(5, value));
    EXPECT_EQ(value, c.column5);
    EXPECT_TRUE(row->TryGetInt32(10, value));
    EXPECT_EQ(value, c.word);
    EXPECT_FALSE(row->Contains(7));
  }
}

TEST_F(RowProviderTest, StringListServesNoRows) {
  auto provider = StringListProvider::Create("", session_);
  EXPECT_EQ(provider->Open(nullptr), 0);
  // Filled beforehand, so the check below proves that a failed lookup clears the row.
  Row row = PropertyList();
  PropertyList key;
  key.AddString(0, "anything");
  EXPECT_EQ(provider->GetRowByKey(key, row), SettingsRowProvider::kNotFound);
  EXPECT_FALSE(row);
  EXPECT_EQ(provider->MoveNext(), 1);
}

TEST_F(RowProviderTest, ViewRowsAndLookupByKey) {
  auto provider = ViewSettingsProvider::Create("", session_);
  ASSERT_EQ(provider->Open(nullptr), 0);
  ASSERT_EQ(provider->MoveNext(), 0);
  Row row;
  ASSERT_EQ(provider->GetRow(row), 0);
  std::string key;
  EXPECT_TRUE(row->TryGetString(0, key));
  EXPECT_EQ(key, ViewSettings::kDefaultViewKey);
  int32_t column9 = -1;
  EXPECT_TRUE(row->TryGetInt32(9, column9));
  EXPECT_EQ(column9, 0);
  bool enabled = false;
  EXPECT_TRUE(row->TryGetBool(4, enabled) && enabled);
  EXPECT_EQ(provider->MoveNext(), 1);

  PropertyList missing;
  missing.AddString(0, "no such view");
  Row none = PropertyList();
  EXPECT_EQ(provider->GetRowByKey(missing, none), SettingsRowProvider::kNotFound);
  EXPECT_FALSE(none);
  PropertyList found;
  found.AddString(0, std::string(ViewSettings::kDefaultViewKey));
  EXPECT_EQ(provider->GetRowByKey(found, none), 0);
  EXPECT_TRUE(none);
}

// Builds an update row with the entry's name in column 0 and the given numbers under their tags;
// columns not listed stay absent.
PropertyList NumericRow(std::string_view name, std::vector<std::pair<int32_t, int32_t>> values) {
  PropertyList row;
  row.AddString(0, name);
  for (const auto& [tag, value] : values) row.AddInt32(tag, value);
  return row;
}

// Column numbers run one ahead of the entry's value numbers: column 6 is Value5, column 2 is
// Value1 and column 3 is Value2. The first update sends 9 in column 6 alone, yet the reply carries
// eight columns, with 75 in column 3, which was not sent.
TEST_F(RowProviderTest, NumericUpdateOfTheEditableEntry) {
  auto provider = NumericSettingsProvider::Create("", session_);
  Row reply;
  ASSERT_EQ(provider->PutRowAndGet(2, NumericRow(NumericSettings::kEditableName, {{6, 9}}), reply), 0);
  const auto entry = SettingsController::Instance()->NumericEntries()->Find(NumericSettings::kEditableName);
  EXPECT_EQ(entry->Value5(), 9);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Count(), 8);
  int32_t value = 0;
  EXPECT_TRUE(reply->TryGetInt32(6, value));
  EXPECT_EQ(value, 9);
  EXPECT_TRUE(reply->TryGetInt32(3, value));
  EXPECT_EQ(value, 75);

  // PutRow takes the same road without the answer.
  EXPECT_EQ(provider->PutRow(2, NumericRow(NumericSettings::kEditableName, {{2, 4}})), 0);
  EXPECT_EQ(entry->Value1(), 4);
}

// The value 77 is a marker: each refused row tries to put it in column 6, and the loop at the end
// looks for it in Value5 of the entries, so a refusal that had already written something would
// show.
TEST_F(RowProviderTest, NumericUpdateRefusals) {
  struct Case {
    const char* name;
    int32_t flags;
    PropertyList row;
    int32_t result;
  };
  PropertyList noName;
  noName.AddInt32(6, 77);
  const std::vector<Case> cases = {
      {"flags 0", 0, NumericRow(NumericSettings::kEditableName, {{6, 77}}), ResultCode::kInvalidArgument},
      {"flag 1 only", 1, NumericRow(NumericSettings::kEditableName, {{6, 77}}), ResultCode::kInvalidArgument},
      {"entry 3", 2, NumericRow(NumericSettingsList::kDefaultNames[2], {{6, 77}}), ResultCode::kInvalidArgument},
      {"no name", 2, noName, ResultCode::kInvalidArgument},
  };
  for (const auto& c : cases) {
    auto provider = NumericSettingsProvider::Create("", session_);
    Row reply = PropertyList();
    EXPECT_EQ(provider->PutRowAndGet(c.flags, c.row, reply), c.result) << c.name;
    EXPECT_FALSE(reply) << c.name;
  }
  for (const auto& entry : SettingsController::Instance()->NumericEntries()->Snapshot())
    EXPECT_NE(entry->Value5(), 77) << entry->Name();
}

TEST_F(RowProviderTest, SettingsSourceFollowsTheSessionsProfile) {
  auto profile = std::make_shared<SettingsController>();
  profile->ApplyPreset(0);
  profile->NumericEntries()->Find(NumericSettings::kEditableName)->SetValue2(11);
  // Makes a new provider each time, so the profile name set just before is the one in force. A
  // failed Open gives -1 with its code in result; otherwise the answer is column 3, the Value2 of
  // the first row.
  auto enumerateValue2 = [&](int32_t& result) {
    auto provider = NumericSettingsProvider::Create("", session_);
    result = provider->Open(nullptr);
    if (result != 0) return -1;
    Row row;
    provider->MoveNext();
    provider->GetRow(row);
    int32_t value = 0;
    row->TryGetInt32(3, value);
    return value;
  };
  int32_t result = 0;
  session_.SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string(""));
  EXPECT_EQ(enumerateValue2(result), 75);
  EXPECT_EQ(result, 0);

  // No lookup is installed yet, so a named profile is unknown and Open itself reports it.
  session_.SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string("office"));
  EXPECT_EQ(enumerateValue2(result), -1);
  EXPECT_EQ(result, SettingsRowProvider::kNotFound);

  // With the same name now known, the 11 set in the profile above is read instead of the default
  // controller's 75.
  SettingsRowProvider::SetProfileLookup(
      [&](std::string_view name) { return name == "office" ? profile : nullptr; });
  EXPECT_EQ(enumerateValue2(result), 11);
  EXPECT_EQ(result, 0);
}

TEST_F(RowProviderTest, GetTagFindsTheFirstColumnOfTheName) {
  EXPECT_EQ(ViewSettingsProvider::GetTag(SettingsRowNames::kKeyColumn), 0);
  EXPECT_EQ(ViewSettingsProvider::GetTag(SettingsRowNames::kReservedColumn), 9);
  EXPECT_EQ(NumericSettingsProvider::GetTag("Number6"), 7);
  EXPECT_EQ(InfoRowProvider::GetTag(SettingsRowNames::kStatusColumn4), 4);
  // The comparison is exact, so "Number6" is found at 7 and "number6" is not found at all.
  EXPECT_EQ(ViewSettingsProvider::GetTag("number6"), -1);
  const auto schema = SettingsRowProvider::MakeSchema(kInfoRowColumns);
  ASSERT_EQ(schema.size(), 14u);
  for (size_t i = 0; i < schema.size(); ++i) {
    EXPECT_EQ(schema[i].Index, static_cast<int32_t>(i));
    EXPECT_EQ(schema[i].Flags, 0);
  }
}

}  // namespace
}  // namespace tarvex::settings
