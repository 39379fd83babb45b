/*
 * Drives a real list with real entries and checks three things after each step: the names in list
 * order, the Order values, and the exact codes raised. The fixture subscribes to the list before
 * any entry exists and collects the codes, and tests clear that record just before the step they
 * measure. The loader tests feed JSON made from entries, partly damaged on purpose, and check that
 * bad input is skipped or leaves the list unchanged. A last test covers the text form of a single
 * endpoint entry.
 */
#include "settings/host_settings_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "settings/endpoint_entry.h"
#include "settings/json_settings_exception.h"

namespace tarvex::settings {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Entries made with the defaults share one endpoint, so only the name tells them apart. No
// InstanceId is set here; the tests rely on each new entry already having its own, non-empty one.
std::shared_ptr<HostSettings> MakeEntry(const std::string& name, int32_t port = 2303,
                                        const std::string& host = "tcp") {
  auto entry = std::make_shared<HostSettings>();
  entry->SetHost(host);
  entry->SetPort(port);
  entry->SetText1(name);
  return entry;
}

// A list with its codes recorded.
class HostSettingsListFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    list_.Changed.Subscribe([this](int32_t code) { codes_.push_back(code); });
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : list_.Snapshot()) names.push_back(entry->Text1());
    return names;
  }
  std::vector<int32_t> Orders() const {
    std::vector<int32_t> orders;
    for (const auto& entry : list_.Snapshot()) orders.push_back(entry->Order());
    return orders;
  }
  // Drops the codes from the insertions, so a test sees only what it causes itself.
  void Fill(std::initializer_list<const char*> names) {
    for (const char* name : names) list_.Insert(-1, MakeEntry(name));
    codes_.clear();
  }

  HostSettingsList list_;
  // Destroyed before list_, although the list's handler writes to it. That holds as long as the
  // list's destructor raises no code.
  std::vector<int32_t> codes_;
};

TEST_F(HostSettingsListFixture, InsertRemoveAndMoveKeepOrdersEqualToPositions) {
  list_.Insert(-1, MakeEntry("a"));
  // Position 7 is past the end of a list of one, so the entry is appended at 1.
  list_.Insert(7, MakeEntry("b"));
  EXPECT_THAT(Orders(), ElementsAre(0, 1));
  list_.Insert(0, MakeEntry("c"));
  EXPECT_THAT(Names(), ElementsAre("c", "a", "b"));
  EXPECT_THAT(Orders(), ElementsAre(0, 1, 2));

  codes_.clear();
  EXPECT_EQ(list_.RemoveById(list_.Snapshot()[1]->InstanceId()), 0);
  EXPECT_THAT(Names(), ElementsAre("c", "b"));
  EXPECT_THAT(Orders(), ElementsAre(0, 1));
  // Only the last code is checked, because moving "b" from Order 2 to 1 raises codes of its own
  // before the removal's final 95.
  EXPECT_EQ(codes_.back(), 95);
  EXPECT_EQ(list_.RemoveById("unknown"), HostSettingsList::kNotFound);
  EXPECT_EQ(list_.Remove(nullptr), HostSettingsList::kNotFound);

  list_.Insert(-1, MakeEntry("d"));
  list_.MoveUp(2);
  EXPECT_THAT(Names(), ElementsAre("c", "d", "b"));
  list_.MoveDown(0);
  EXPECT_THAT(Names(), ElementsAre("d", "c", "b"));
  EXPECT_THAT(Orders(), ElementsAre(0, 1, 2));

  codes_.clear();
  // With three entries, 2 is the last position: invalid for MoveDown but valid for MoveUp, which
  // therefore gets its own lower edge, 0.
  for (int32_t outside : {-1, 2, 3, INT_MIN}) {
    EXPECT_EQ(list_.MoveDown(outside), 0);
    EXPECT_EQ(list_.MoveUp(outside == 2 ? 0 : outside), 0);
  }
  EXPECT_THAT(Names(), ElementsAre("d", "c", "b"));
  EXPECT_THAT(codes_, IsEmpty());
}

TEST_F(HostSettingsListFixture, ResortComparesExtremeOrdersWithoutOverflow) {
  Fill({"a", "b", "c"});
  // The snapshot keeps the original a, b, c indexes while the list re-sorts after each change
  // below.
  auto entries = list_.Snapshot();
  entries[0]->SetOrder(INT_MAX);
  // A comparison by subtraction would fail here: INT_MIN - INT_MAX wraps to 1 in 32 bits and would
  // place "b" after "a".
  entries[1]->SetOrder(INT_MIN);
  entries[2]->SetOrder(-5);
  EXPECT_THAT(Names(), ElementsAre("b", "c", "a"));
  // Each Order change re-sorts (95) and is itself a list change (95).
  EXPECT_THAT(codes_, ElementsAre(95, 95, 95, 95, 95, 95));
}

TEST_F(HostSettingsListFixture, ChangeIdToCodeTable) {
  // Two entries are needed for the row of id 16, since Resort raises its 95 only for more than
  // one.
  Fill({"a", "b"});
  const std::pair<int32_t, std::vector<int32_t>> table[] = {
      {0, {93}},  {2, {93}},    {1, {95}},   {-4, {95}},  {3, {95}},  {6, {95}},  {16, {95, 95}},
      {19, {95}}, {199, {95}},  {200, {93}}, {201, {93}}, {206, {93}}, {207, {95}}, {212, {93}},
      {213, {93}}, {214, {93}}, {215, {93}},
  };
  for (const auto& [id, codes] : table) {
    SCOPED_TRACE(id);
    codes_.clear();
    list_.CategoryOf(id);
    EXPECT_THAT(codes_, ElementsAreArray(codes));
  }

  // Through an attached entry, and nothing once it is removed.
  auto entry = list_.Snapshot()[0];
  codes_.clear();
  entry->SetText0("x");
  entry->SetValue206(3);
  entry->SetValue207(2);
  EXPECT_THAT(codes_, ElementsAre(93, 93, 95));
  list_.Remove(entry);
  codes_.clear();
  entry->SetText0("y");
  EXPECT_THAT(codes_, IsEmpty());
}

TEST_F(HostSettingsListFixture, MixedArrayLoadsTheGoodElements) {
  Fill({"existing"});
  Json array = Json::array();
  array.push_back(MakeEntry("good1", 1)->ToJson());
  array.push_back(MakeEntry("GOOD1", 1)->ToJson());  // duplicate of good1, names compared ignoring case
  array.push_back(MakeEntry("Existing")->ToJson());  // duplicate of an entry already held
  Json incomplete = MakeEntry("noHost")->ToJson();
  // Without an endpoint the host stays empty, which makes the element incomplete.
  incomplete.erase("Endpoint");
  array.push_back(incomplete);
  array.push_back(MakeEntry("good2", 2, "wss")->ToJson());
  list_.LoadJson(Json::parse(array.dump()));
  EXPECT_THAT(Names(), ElementsAre("existing", "good1", "good2"));
  EXPECT_THAT(Orders(), ElementsAre(0, 1, 2));
  EXPECT_EQ(list_.Snapshot()[2]->Source(), HostSettingsList::kDefaultProfileName);
  EXPECT_EQ(list_.Snapshot()[2]->Value6(), 1);
}

TEST_F(HostSettingsListFixture, ArrayWithANonObjectOrAWrongTypedElementChangesNothing) {
  Fill({"a"});
  auto mine = MakeEntry("mine");
  // Gives profile "P" an entry that a failed profile load must not remove.
  mine->SetSource("P");
  list_.Insert(-1, mine);

  Json wrongTyped = MakeEntry("c")->ToJson();
  wrongTyped["Order"] = "first";
  // In both arrays the bad element comes second, so a loader that inserted while reading would
  // already have added the first one.
  const Json bad[] = {Json::parse(R"([{"Text1": "x", "Endpoint": "tcp:1"}, 5])"),
                      Json::array({MakeEntry("b")->ToJson(), wrongTyped})};
  for (const Json& array : bad) {
    SCOPED_TRACE(array.dump());
    EXPECT_THROW(list_.LoadJson(array), JsonSettingsException);
    EXPECT_THROW(list_.LoadProfileJson("P", array, true), JsonSettingsException);
    EXPECT_THAT(Names(), ElementsAre("a", "mine"));
  }
  // The entries stay attached.
  codes_.clear();
  list_.Snapshot()[0]->SetText0("x");
  mine->SetText2("y");
  EXPECT_THAT(codes_, ElementsAre(93, 93));
}

TEST_F(HostSettingsListFixture, ProfileLoadReplacesItsEntriesAndMovesOneByIdentity) {
  Fill({"default1"});
  auto old = MakeEntry("old");
  old->SetSource("P");
  list_.Insert(-1, old);
  auto other = MakeEntry("other", 5);
  other->SetSource("Q");
  list_.Insert(-1, other);

  // Keeps the InstanceId of "other", which belongs to "Q", so the load reuses that object; the
  // checks through the old pointer below depend on it.
  Json moved = other->ToJson();
  moved["Text0"] = "reloaded";
  Json array = Json::array({MakeEntry("new", 9)->ToJson(), moved});
  // The lower-case "p" must still match "P", or "old" would stay in the list.
  list_.LoadProfileJson("p", array, true);

  EXPECT_THAT(Names(), ElementsAre("default1", "other", "new"));
  EXPECT_EQ(other->Source(), "p");
  EXPECT_EQ(other->Text0(), "reloaded");
  EXPECT_EQ(list_.FindById(old->InstanceId()), nullptr);
  EXPECT_EQ(codes_.back(), 95);

  EXPECT_EQ(list_.ToJson().size(), 1u);
  EXPECT_EQ(list_.ToJson().at(0).at("Text1"), "default1");
  EXPECT_EQ(list_.ToJson("P", true).size(), 2u);
}

TEST(EndpointEntryTest, RoundTripsNameHostAndPort) {
  EndpointEntry entry;
  entry.Text1 = "office";
  // The host itself contains colons, so only the one after the bracket may separate the port.
  entry.SetEndpoint("[::1]:8443");
  const Json json = entry.ToJson();
  EXPECT_EQ(json.dump(), R"({"Endpoint":"[::1]:8443","Text1":"office"})");
  const EndpointEntry back = EndpointEntry::FromJson(Json::parse(json.dump()));
  EXPECT_EQ(back.Text1, "office");
  EXPECT_EQ(back.Host, "[::1]");
  EXPECT_EQ(back.Port, 8443);
  EXPECT_EQ(EndpointEntry::FromJson(Json::object()).Endpoint(), ":0");
}

}  // namespace
}  // namespace tarvex::settings
