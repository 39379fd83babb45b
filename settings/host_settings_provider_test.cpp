/*
 * Sends rows through a host settings provider bound to a message session and checks the answered
 * codes and rows against the lists behind it. The stored state is read straight from the shared
 * controller, or from a profile's own controller, so a wrong answer and a wrong store show up
 * separately. A property of the session picks the profile, which is why tests change the session
 * between calls and not the provider. The profile store and the settings controller are reached
 * through process-wide instances, so the fixture prepares them before a test and empties the store
 * after it.
 */
#include "settings/host_settings_provider.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/errors/result_code.h"
#include "foundation/errors/value_record_list.h"
#include "settings/profile_store.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::settings {
namespace {

using foundation::PropertyList;
using foundation::ResultCode;
using Row = std::optional<PropertyList>;

// The answered tag is also the column's index in kHostSettingsColumns; the comparison loop further
// down relies on that when it passes plain indexes to Find.
int32_t Tag(std::string_view name) {
  return HostSettingsProvider::GetTag(name);
}

// A row of named text items.
PropertyList Texts(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
  PropertyList row;
  for (const auto& [name, text] : items) row.AddString(Tag(name), text);
  return row;
}

// The result of TryGetString is dropped, so a caller cannot tell a missing item from an empty
// text. Tests that need a real id check that it is not empty.
std::string Text(const PropertyList& row, std::string_view name) {
  std::string text;
  row.TryGetString(Tag(name), text);
  return text;
}

class HostSettingsProviderTest : public SettingsEnvironment {
 protected:
  // The base environment comes first, because the steps after it use the controller instance.
  // main_ keeps that controller for direct checks; it is the one the provider writes to.
  void SetUp() override {
    SettingsEnvironment::SetUp();
    ProfileStore::ResetInstance();
    SettingsController::Instance()->ApplyPreset(2);
    main_ = SettingsController::Instance();
  }
  // Undoes SetUp in reverse: the profiles go first, then the store instance, and the base
  // environment last.
  void TearDown() override {
    ProfileStore::Instance()->Clear();
    ProfileStore::ResetInstance();
    SettingsEnvironment::TearDown();
  }

  // Makes a new provider per call, so no cursor carries over between calls and a profile property
  // set on the session in between is seen by the next one. Create takes the session by reference,
  // so session_ has to outlive the provider.
  std::shared_ptr<messaging::IRowProvider> Provider() { return HostSettingsProvider::Create("", session_); }

  // Flags 1 creates and 2 updates. The row after the change comes back in result, which is how a
  // test learns the id of a new entry.
  int32_t Update(int32_t flags, const PropertyList& row, Row& result) {
    return Provider()->PutRowAndGet(flags, row, result);
  }

  // Reads the shared list without the provider. That list holds the entries of several profiles,
  // so they are filtered by BelongsTo; the Name column is Text1 of an entry.
  std::vector<std::string> Names(const std::string& profile = "Default") {
    std::vector<std::string> names;
    for (const auto& entry : main_->HostEntries()->Snapshot()) {
      if (HostSettingsList::BelongsTo(*entry, profile)) names.push_back(entry->Text1());
    }
    return names;
  }

  // Every row of one enumeration.
  std::vector<PropertyList> Enumerate() {
    // One provider serves the whole loop, since the cursor that MoveNext advances is a member of
    // it.
    auto provider = Provider();
    std::vector<PropertyList> rows;
    EXPECT_EQ(provider->Open(nullptr), 0);
    while (provider->MoveNext() == 0) {
      Row row;
      EXPECT_EQ(provider->GetRow(row), 0);
      rows.push_back(*row);
    }
    provider->Close();
    return rows;
  }

  messaging::MessageServer session_;
  std::shared_ptr<SettingsController> main_;
};

TEST_F(HostSettingsProviderTest, CreateUpdateAndTheirRefusals) {
  Row row;
  ASSERT_EQ(Update(1, Texts({{"Name", "office"}, {"Endpoint", "tcp:2303"}, {"Text0", "front"}}), row), 0);
  ASSERT_TRUE(row);
  const std::string id = Text(*row, "InstanceId");
  EXPECT_FALSE(id.empty());
  const auto office = main_->HostEntries()->FindById(id);
  ASSERT_NE(office, nullptr);
  // The session names no profile here, so the new entry is filed under the default one.
  EXPECT_EQ(office->Source(), "Default");
  EXPECT_EQ(office->Text0(), "front");
  EXPECT_EQ(office->Endpoint(), "tcp:2303");

  // The same name and endpoint again (letter case aside): the existing row, and the list does not grow.
  ASSERT_EQ(Update(1, Texts({{"Name", "OFFICE"}, {"Endpoint", "tcp:2303"}}), row), 0);
  // The same id proves that the second create answered with the stored entry. The stored spelling
  // stays too: the list still says office, not OFFICE.
  EXPECT_EQ(Text(*row, "InstanceId"), id);
  EXPECT_EQ(Names(), std::vector<std::string>{"office"});

  struct Case {
    const char* what;
    int32_t flags;
    PropertyList row;
    int32_t result;
  };
  // The refused updates of the known entry also carry a valid Text0. If the provider applied items
  // one by one and stopped at the bad one, that x would appear in the saved text compared below.
  std::vector<Case> cases = {
      {"create without the create flag", 2, Texts({{"Name", "lab"}, {"Endpoint", "ws:80"}}), ResultCode::kInvalidArgument},
      {"create without a name", 1, Texts({{"Endpoint", "ws:80"}}), ResultCode::kInvalidArgument},
      {"create without an endpoint", 1, Texts({{"Name", "lab"}}), ResultCode::kInvalidArgument},
      {"update without the update flag", 1, Texts({{"InstanceId", id}, {"Text0", "x"}}), ResultCode::kInvalidArgument},
      {"update of an unknown key", 2, Texts({{"InstanceId", "nobody"}, {"Text0", "x"}}), SettingsRowProvider::kNotFound},
      {"an endpoint without a port", 2, Texts({{"InstanceId", id}, {"Text0", "x"}, {"Endpoint", "tls"}}),
       ResultCode::kInvalidArgument},
      {"an endpoint with a host no entry takes", 2,
       Texts({{"InstanceId", id}, {"Text0", "x"}, {"Endpoint", "example.com:443"}}), ResultCode::kInvalidArgument},
  };
  // Value6 is a 4-byte column, so even the small value 5 is refused when it arrives in 8 bytes:
  // the form counts, not the magnitude.
  PropertyList longNumber = Texts({{"InstanceId", id}, {"Text0", "x"}});
  longNumber.AddInt64(Tag("Value6"), 5);
  cases.push_back({"a number of 8 bytes", 2, longNumber, ResultCode::kInvalidArgument});
  PropertyList lateTime = Texts({{"InstanceId", id}, {"Text0", "x"}});
  // One tick above the highest allowed time, the nearest value that has the right size and is
  // still out of range.
  lateTime.AddInt64(Tag("Time204"), foundation::TimeValue::kMaxTicks + 1);
  cases.push_back({"a time past year 9999", 2, lateTime, ResultCode::kInvalidArgument});
  PropertyList shortTime = Texts({{"InstanceId", id}, {"Text0", "x"}});
  shortTime.AddInt32(Tag("Time205"), 5);
  cases.push_back({"a time of 4 bytes", 2, shortTime, ResultCode::kInvalidArgument});

  // The saved text of the profile stands for its whole state, so a change to some other field of
  // an entry would be noticed as well.
  const std::string before = main_->SaveProfileText("Default", false);
  for (auto& test : cases) {
    SCOPED_TRACE(test.what);
    // Starts out filled, so the check for an empty result proves that a refusal clears it and does
    // not merely leave it alone.
    Row result = PropertyList();
    EXPECT_EQ(Update(test.flags, test.row, result), test.result);
    EXPECT_FALSE(result);
    // The variant without an answered row must give the same code and also change nothing.
    EXPECT_EQ(Provider()->PutRow(test.flags, test.row), test.result);
    EXPECT_EQ(main_->SaveProfileText("Default", false), before);
  }
}

TEST_F(HostSettingsProviderTest, UpdateAppliesTheWritableColumnsOnly) {
  auto entry = main_->AddHostEntry("", "tcp", 2303, "office", 1, -1);
  entry->SetText0("front");
  entry->SetText201B("kept");
  // Mixes three kinds of items in one row: texts that may be cleared by an empty value, a name and
  // an endpoint for which empty means no change, and Text201B, which a peer cannot write. The row
  // as a whole still succeeds.
  PropertyList update = Texts({{"InstanceId", entry->InstanceId()}, {"Text0", ""}, {"Name", ""}, {"Endpoint", ""},
                               {"Text201B", "peer"}, {"Account", "sub"}, {"Text203", "t"}});
  update.AddInt32(Tag("Value206"), 7);
  update.AddBool(Tag("Flag208"), true);
  update.AddInt32(Tag("Flag211"), 5);  // any non-zero value is true
  update.AddInt64(Tag("Time204"), 637000000000000000);
  update.AddInt32(Tag("Value215"), 9);
  Row row;
  ASSERT_EQ(Update(2, update, row), 0);
  EXPECT_EQ(entry->Text0(), "");          // an empty text clears
  EXPECT_EQ(entry->Text1(), "office");    // an empty name is ignored
  EXPECT_EQ(entry->Endpoint(), "tcp:2303");  // and so is an empty endpoint
  EXPECT_EQ(entry->Text201B(), "kept");   // not writable
  // The Account column is stored as Text201A.
  EXPECT_EQ(entry->Text201A(), "sub");
  EXPECT_EQ(entry->Value206(), 7);
  EXPECT_TRUE(entry->Flag208());
  EXPECT_TRUE(entry->Flag211());
  EXPECT_EQ(entry->Time204().Ticks(), 637000000000000000);
  EXPECT_EQ(entry->Value215(), 9);

  // The answered row is the entry's row; applied to a fresh entry it gives the same row, but for the column
  // that updates never apply.
  HostSettings copy;
  // A new entry makes its own id, so the id is carried over by hand before the two rows are
  // compared.
  copy.SetInstanceId(entry->InstanceId());
  HostSettingsProvider::ApplyRow(copy, *row);
  Row again;
  HostSettingsProvider::BuildRow(copy, again);
  int32_t value = 0;
  again->TryGetInt32(Tag("Order"), value);
  EXPECT_EQ(value, entry->Order());
  EXPECT_EQ(copy.Text201B(), "");
  // Presence is compared before content, so a column missing from one row fails at once. Content
  // is compared as raw bytes, which covers texts, numbers and times without a case for each type.
  for (size_t column = 0; column < kHostSettingsColumns.size(); ++column) {
    const auto a = again->Find(static_cast<int32_t>(column));
    const auto b = row->Find(static_cast<int32_t>(column));
    ASSERT_EQ(a.has_value(), b.has_value()) << column;
    if (!a || kHostSettingsColumns[column].name == "Text201B") continue;
    std::vector<uint8_t> x, y;
    again->TryGetBytes(static_cast<int32_t>(column), x);
    row->TryGetBytes(static_cast<int32_t>(column), y);
    EXPECT_EQ(x, y) << kHostSettingsColumns[column].name;
  }
}

TEST_F(HostSettingsProviderTest, CertificateDecisionFromAPeerIsIgnored) {
  foundation::ExtendedValueRecord detail;
  detail.Number = static_cast<int32_t>(0xC004C02Eu);
  detail.FirstData = {1, 2, 3};
  const foundation::ValueRecord decision{detail, 1, 2};

  auto entry = main_->AddHostEntry("", "tls", 443, "office", 1, -1);
  PropertyList update = Texts({{"InstanceId", entry->InstanceId()}, {"Text0", "changed"}});
  // The record travels as a nested list. The update still answers 0 and applies Text0: a decision
  // sent by a peer is dropped, not treated as a bad row.
  update.AddList(Tag("TablesRecord"), foundation::ValueRecordToList(decision));
  Row row;
  ASSERT_EQ(Update(2, update, row), 0);
  EXPECT_EQ(entry->Text0(), "changed");
  EXPECT_FALSE(entry->TablesRecord());

  // Creating takes its own path through the provider, so the same rule is checked there with a new
  // entry.
  PropertyList create = Texts({{"Name", "lab"}, {"Endpoint", "tls:8443"}});
  create.AddList(Tag("TablesRecord"), foundation::ValueRecordToList(decision));
  ASSERT_EQ(Update(1, create, row), 0);
  EXPECT_FALSE(main_->HostEntries()->FindById(Text(*row, "InstanceId"))->TablesRecord());

  // A local decision is readable in column 17.
  entry->SetTablesRecord(decision);
  // Reading by key shows that the column is filled once the decision was set locally; turning the
  // list back into a record must lose nothing.
  ASSERT_EQ(Provider()->GetRowByKey(Texts({{"InstanceId", entry->InstanceId()}}), row), 0);
  PropertyList carried;
  ASSERT_TRUE(row->TryGetList(Tag("TablesRecord"), carried));
  EXPECT_EQ(foundation::ValueRecordFromList(carried), decision);
}

TEST_F(HostSettingsProviderTest, RowsFollowTheSessionsProfile) {
  // An entry without a source and one whose source is Default both count as the default profile's,
  // so both appear in the first enumeration.
  main_->AddHostEntry("", "tcp", 1, "plain", 1, -1);
  main_->AddHostEntry("Default", "tcp", 2, "named default", 1, -1);
  main_->AddHostEntry("Branch", "tcp", 3, "branch", 1, -1);
  const auto names = [&] {
    std::vector<std::string> result;
    for (const auto& row : Enumerate()) result.push_back(Text(row, "Name"));
    return result;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"plain", "named default"}));
  // An empty profile name selects the default profile, just as an unset property does.
  session_.SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string(""));
  EXPECT_EQ(names(), (std::vector<std::string>{"plain", "named default"}));
  session_.SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string("Branch"));
  EXPECT_EQ(names(), std::vector<std::string>{"branch"});
  // A profile nobody has is no error: Open still answers 0 and the enumeration is empty.
  session_.SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string("Nobody"));
  EXPECT_TRUE(names().empty());

  Row row;
  EXPECT_EQ(Provider()->GetRowByKey(Texts({{"InstanceId", "missing"}}), row), SettingsRowProvider::kNotFound);
}

TEST_F(HostSettingsProviderTest, ProfileWritesAreMirroredIntoItsOwnCopy) {
  // The store gives the profile a controller of its own, built from an empty document, so its list
  // starts without entries.
  const auto profile = ProfileStore::Instance()->AddOrUpdate("Branch", "{}", std::nullopt, std::nullopt);
  const auto own = profile->Controller->HostEntries();
  session_.SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string("Branch"));

  Row row;
  ASSERT_EQ(Update(1, Texts({{"Name", "branch office"}, {"Endpoint", "wss:443"}}), row), 0);
  const std::string id = Text(*row, "InstanceId");
  const auto shared = main_->HostEntries()->FindById(id);
  const auto copy = own->FindById(id);
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(shared, copy);  // never one object in two lists
  EXPECT_EQ(shared->Source(), "Branch");
  EXPECT_EQ(copy->Source(), "Branch");
  // The order is counted within the profile's own list, where this is the first entry.
  EXPECT_EQ(copy->Order(), 0);

  PropertyList update = Texts({{"InstanceId", id}, {"Text0", "mirrored"}});
  update.AddInt32(Tag("Value206"), 4);
  ASSERT_EQ(Update(2, update, row), 0);
  // The copy was fetched before the update, so the mirror must change that same object; replacing
  // it in the list would leave this pointer with the old text.
  EXPECT_EQ(copy->Text0(), "mirrored");
  EXPECT_EQ(copy->Value206(), 4);

  // Execute with a key row deletes the entry from both lists. A second delete finds nothing and
  // answers the list's own not-found code.
  EXPECT_EQ(Provider()->Execute(0, Texts({{"InstanceId", id}})), 0);
  EXPECT_EQ(main_->HostEntries()->FindById(id), nullptr);
  EXPECT_EQ(own->FindById(id), nullptr);
  EXPECT_EQ(Provider()->Execute(0, Texts({{"InstanceId", id}})), HostSettingsList::kNotFound);
}

TEST_F(HostSettingsProviderTest, ASessionThatAListenerAcceptedChangesNothing) {
  session_.SetAcceptedByListener(true);
  Row row;
  // Name and endpoint are the ones the first test creates successfully, so the refusal can come
  // only from the session's state.
  EXPECT_EQ(Update(1, Texts({{"Name", "office"}, {"Endpoint", "tcp:2303"}}), row), ResultCode::kAccessDenied);
  EXPECT_TRUE(Names().empty());
}

}  // namespace
}  // namespace tarvex::settings
