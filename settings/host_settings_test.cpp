/*
 * Checks one host entry on its own: what its setters store, which change ids they raise, and how
 * it goes to JSON and back. The rule behind many of the tests is that a new host, port or name
 * clears a group of dependent values, so test entries are given those three first and the group
 * afterwards. Change ids are collected by subscribing to Changed once an entry is prepared, which
 * leaves the preparation out of the record. The last tests cover the facade that wraps an optional
 * entry and answers the stream channel's connection options from it.
 */
#include "settings/host_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <stdexcept>
#include <vector>

#include "settings/json_settings_exception.h"

namespace tarvex::settings {
namespace {

using foundation::TimeValue;
using foundation::ValueRecord;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Fixed values throughout, the date included, so two calls give equal records and a test can
// compare against a fresh one.
ValueRecord SampleRecord() {
  ValueRecord record;
  record.First = 7;
  record.Second = 8;
  record.Item = foundation::ExtendedValueRecord{1, {2}, {}, "t", 0, TimeValue::FromDate(2026, 1, 1).Ticks()};
  return record;
}

// Gives the entry a host, a port, a name and every value of the reset group away from its reset value.
void Prime(HostSettings& entry) {
  // Host, port and name have to come first: each of these setters clears the reset group when its
  // value changes, and would wipe whatever was set before it.
  entry.SetHost("tls");
  entry.SetPort(2303);
  entry.SetText1("name");
  entry.SetText0("a");
  entry.SetText2("b");
  entry.SetText201A("c");
  entry.SetText201B("d");
  entry.SetText203("e");
  entry.SetTime204(TimeValue(100));
  entry.SetTime205(TimeValue(200));
  entry.SetValue206(5);
  entry.SetValue207(3);
  entry.SetFlag208(true);
  entry.SetFlag209(true);
  entry.SetValue215(7);
  entry.SetTablesRecord(SampleRecord());
}

// The reset values are not those of a new entry: a new one has Value215 at 1 and Time204 at the
// start of 1901, while a reset gives 0 for both. So this answers false for an entry just
// constructed. Value206 is 1 in both.
bool GroupIsReset(const HostSettings& e) {
  return e.Text0().empty() && e.Text2().empty() && e.Text201A().empty() && e.Text201B().empty() &&
         e.Text203().empty() && e.Time204().Ticks() == 0 && e.Time205().Ticks() == 0 && e.Value206() == 1 &&
         e.Value207() == 0 && !e.Flag208() && !e.Flag209() && e.Value215() == 0 && !e.TablesRecord();
}

// A primed entry and a recorder of the change ids it raises from then on.
class HostSettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Prime(entry_);
    entry_.Changed.Subscribe([this](int32_t id) { ids_.push_back(id); });
  }

  HostSettings entry_;
  std::vector<int32_t> ids_;
};

// Twin setters store the same value as their partner but may raise another id: 6 and 213 for
// Value6, 207 and 214 for Value207, 19 and 212 for the record. Listeners can thus tell the two
// ways of setting apart.
TEST(HostSettingsTest, NotifyingSetterTable) {
  struct Case {
    const char* name;
    std::function<void(HostSettings&)> set;
    std::function<bool(const HostSettings&)> stored;
    std::vector<int32_t> ids;        // raised by the first call
    bool resets;                     // the reset group is cleared
    std::vector<int32_t> repeatIds;  // raised by the same call again
  };
  // Differs from the primed record in one number, so the setter must compare the contents; a check
  // for mere presence would see no change and raise nothing.
  const ValueRecord other = [] {
    ValueRecord r = SampleRecord();
    r.Second = 99;
    return r;
  }();
  // The expectations start from the primed entry, tls:2303. SetPort and SetEndpoint differ on
  // purpose in the table: a new port through SetPort raises 3 and clears the group, while an
  // endpoint with the same host stores the new port silently and keeps the group.
  const Case cases[] = {
      {"Text0", [](auto& e) { e.SetText0("x"); }, [](auto& e) { return e.Text0() == "x"; }, {0}, false, {}},
      {"Text1", [](auto& e) { e.SetText1("x"); }, [](auto& e) { return e.Text1() == "x"; }, {1}, true, {}},
      {"Text2", [](auto& e) { e.SetText2("x"); }, [](auto& e) { return e.Text2() == "x"; }, {2}, false, {}},
      {"Host known", [](auto& e) { e.SetHost("ws"); }, [](auto& e) { return e.Host() == "ws" && e.Value6() == -1; },
       {3}, true, {}},
      {"Host twin entry", [](auto& e) { e.SetHostEntry("ws"); }, [](auto& e) { return e.Host() == "ws"; }, {3},
       true, {}},
      {"Host default text", [](auto& e) { e.SetHost(""); }, [](auto& e) { return e.Host().empty(); }, {3}, true,
       {}},
      {"Host by the Value6 rule raises 3, not 6", [](auto& e) { e.SetHost("wss"); },
       [](auto& e) { return e.Host() == "wss" && e.Value6() == 1; }, {3}, true, {}},
      {"Host outside the whitelist is ignored", [](auto& e) { e.SetHost("example.org"); },
       [](auto& e) { return e.Host() == "tls"; }, {}, false, {}},
      {"Port", [](auto& e) { e.SetPort(443); }, [](auto& e) { return e.Port() == 443; }, {3}, true, {}},
      {"Port twin entry", [](auto& e) { e.SetPortEntry(443); }, [](auto& e) { return e.Port() == 443; }, {3}, true,
       {}},
      {"Value6", [](auto& e) { e.SetValue6(5); }, [](auto& e) { return e.Value6() == 5; }, {6}, false, {}},
      {"Value6 twin", [](auto& e) { e.SetValue6Alt(5); }, [](auto& e) { return e.Value6() == 5; }, {213}, false,
       {}},
      {"Value6 under a rule host stays 1",
       [](auto& e) {
         // The host tcp pins Value6 to 1. Setting 5 afterwards raises 6 although 1 stays stored.
         // On the repeat the host is unchanged and raises nothing, but 5 still differs from the
         // stored 1, so 6 is raised again.
         e.SetHost("tcp");
         e.SetValue6(5);
       },
       [](auto& e) { return e.Value6() == 1; }, {3, 6}, true, {6}},
      {"Text201A", [](auto& e) { e.SetText201A("x"); }, [](auto& e) { return e.Text201A() == "x"; }, {201}, false,
       {}},
      {"Text201B raises 201 too", [](auto& e) { e.SetText201B("x"); }, [](auto& e) { return e.Text201B() == "x"; },
       {201}, false, {}},
      {"Text203", [](auto& e) { e.SetText203("x"); }, [](auto& e) { return e.Text203() == "x"; }, {203}, false, {}},
      {"Time204", [](auto& e) { e.SetTime204(TimeValue(5)); }, [](auto& e) { return e.Time204().Ticks() == 5; },
       {204}, false, {}},
      {"Time205", [](auto& e) { e.SetTime205(TimeValue(5)); }, [](auto& e) { return e.Time205().Ticks() == 5; },
       {205}, false, {}},
      {"Time205 of another kind only is equal",
       [](auto& e) { e.SetTime205(TimeValue(200, foundation::TimeKind::Local)); },
       [](auto& e) { return e.Time205().Ticks() == 200; }, {}, false, {}},
      {"Value206", [](auto& e) { e.SetValue206(2); }, [](auto& e) { return e.Value206() == 2; }, {206}, false, {}},
      {"Value207", [](auto& e) { e.SetValue207(4); }, [](auto& e) { return e.Value207() == 4; }, {207}, false, {}},
      {"Value207 twin", [](auto& e) { e.SetValue207Alt(4); }, [](auto& e) { return e.Value207() == 4; }, {214},
       false, {}},
      {"Flag208", [](auto& e) { e.SetFlag208(false); }, [](auto& e) { return !e.Flag208(); }, {208}, false, {}},
      {"Flag209", [](auto& e) { e.SetFlag209(false); }, [](auto& e) { return !e.Flag209(); }, {209}, false, {}},
      {"Order", [](auto& e) { e.SetOrder(4); }, [](auto& e) { return e.Order() == 4; }, {16}, false, {}},
      {"TablesRecord", [&](auto& e) { e.SetTablesRecord(other); }, [&](auto& e) { return e.TablesRecord() == other; },
       {19}, false, {}},
      {"TablesRecord twin", [&](auto& e) { e.SetTablesRecordAlt(other); },
       [&](auto& e) { return e.TablesRecord() == other; }, {212}, false, {}},
      {"TablesRecord emptied", [](auto& e) { e.SetTablesRecord(std::nullopt); },
       [](auto& e) { return !e.TablesRecord(); }, {19}, false, {}},
      {"Flag211", [](auto& e) { e.SetFlag211(true); }, [](auto& e) { return e.Flag211(); }, {211}, false, {}},
      {"Value215", [](auto& e) { e.SetValue215(9); }, [](auto& e) { return e.Value215() == 9; }, {215}, false, {}},
      {"Endpoint with a new port only raises nothing", [](auto& e) { e.SetEndpoint("tls:8443"); },
       [](auto& e) { return e.Port() == 8443 && e.Host() == "tls"; }, {}, false, {}},
      {"Endpoint with a new host", [](auto& e) { e.SetEndpoint("wss:443"); },
       [](auto& e) { return e.Port() == 443 && e.Host() == "wss" && e.Value6() == 1; }, {3}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new entry per case, since a case that clears the group would spoil the start of the next.
    HostSettings entry;
    Prime(entry);
    std::vector<int32_t> ids;
    entry.Changed.Subscribe([&ids](int32_t id) { ids.push_back(id); });
    c.set(entry);
    EXPECT_TRUE(c.stored(entry));
    EXPECT_THAT(ids, ElementsAreArray(c.ids));
    // Checks both directions: a case marked false fails if the setter clears the whole group.
    // Emptying the record alone is not a reset, because the other values remain.
    EXPECT_EQ(GroupIsReset(entry), c.resets);
    ids.clear();
    // The same values again must be recognised as equal and raise nothing, the pinned Value6
    // excepted.
    c.set(entry);
    EXPECT_THAT(ids, ElementsAreArray(c.repeatIds));
  }
}

TEST_F(HostSettingsFixture, AnUnparsableEndpointStoresNothing) {
  // The text is parsed before anything is stored, so neither half of the old endpoint is lost.
  EXPECT_THROW(entry_.SetEndpoint("no port"), std::invalid_argument);
  EXPECT_EQ(entry_.Endpoint(), "tls:2303");
  EXPECT_THAT(ids_, IsEmpty());
}

TEST(HostSettingsTest, NewEntryValuesAndItsJsonForm) {
  HostSettings entry;
  EXPECT_EQ(entry.Time204(), TimeValue::FromDate(1901, 1, 1));
  const Json json = entry.ToJson();
  EXPECT_EQ(json.at("Value6"), -1);
  EXPECT_EQ(json.at("Order"), -1);
  EXPECT_EQ(json.at("Value206"), 1);
  EXPECT_EQ(json.at("Value215"), 1);
  // An empty host and port 0 are still written, joined by the colon.
  EXPECT_EQ(json.at("Endpoint"), ":0");
  EXPECT_FALSE(json.contains("TablesRecord"));
  EXPECT_FALSE(json.contains("Host"));
  EXPECT_FALSE(json.contains("Flag208"));
  EXPECT_NE(HostSettings().InstanceId(), entry.InstanceId());
}

TEST_F(HostSettingsFixture, RoundTripThroughTextRestoresTheResetGroup) {
  entry_.SetFlag211(true);
  entry_.SetOrder(2);
  entry_.SetSource("profile");
  // The argument false keeps the flags in the text; true leaves them out of a save or a load.
  const std::string text = entry_.ToJson(false).dump();
  auto back = HostSettings::FromJson(Json::parse(text), false);
  EXPECT_EQ(back->ToJson(false).dump(), text);
  EXPECT_EQ(back->InstanceId(), entry_.InstanceId());
  // These values belong to the reset group. A load that set host, port or name after them would
  // clear them again, so their survival shows that the order of loading is right.
  EXPECT_EQ(back->Text0(), "a");
  EXPECT_EQ(back->Time204(), TimeValue(100));
  EXPECT_EQ(back->Value207(), 3);
  EXPECT_EQ(back->TablesRecord(), SampleRecord());
  EXPECT_TRUE(back->Flag208() && back->Flag209() && back->Flag211());
  EXPECT_EQ(back->Endpoint(), "tls:2303");

  // The text does hold Flag208 as true, but a load told to skip flags leaves it at false.
  auto noFlags = HostSettings::FromJson(Json::parse(text), true);
  EXPECT_FALSE(noFlags->Flag208());
}

// What a load made of an entry is saved, and that text loads back to the same text: otherwise a stored
// document changes on every load and save. The first row is the input the settings fuzzer found.
TEST(HostSettingsTest, ASavedEntryLoadsBackAsSaved) {
  const char* const inputs[] = {
      R"({"InstanceId":"","01":1})",
      R"({"InstanceId":""})",
      R"({"InstanceId":"","Source":"","Text1":"","Endpoint":":0"})",
      R"({"InstanceId":"","Text1":"n","Endpoint":"tcp:1","Flag208":1})",
      R"({"InstanceId":null})",
      R"({})",
      R"({"InstanceId":"id","Host":"tcp","Port":65535,"Text0":"reset by the later Host"})",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    for (const bool skipFlags : {false, true}) {
      // The input itself need not survive, since a load may normalise it. The comparison therefore
      // starts from the first saved text.
      const auto first = HostSettings::FromJson(Json::parse(input), skipFlags);
      const std::string text = first->ToJson(skipFlags).dump();
      const auto again = HostSettings::FromJson(Json::parse(text), skipFlags);
      EXPECT_EQ(again->ToJson(skipFlags).dump(), text);
      // Checked apart from the text: if a save left out an empty id, the next load would take it
      // as missing and make a new one.
      EXPECT_EQ(again->InstanceId(), first->InstanceId());
    }
  }
  // An empty identity stays empty, so that the list still refuses such an entry as incomplete; only a
  // missing one is made anew.
  EXPECT_EQ(HostSettings::FromJson(Json::parse(R"({"InstanceId":""})"), false)->InstanceId(), "");
  EXPECT_FALSE(HostSettings::FromJson(Json::parse("{}"), false)->InstanceId().empty());
}

TEST_F(HostSettingsFixture, APortOutsideTheRuleIsRefusedAndNothingChanges) {
  const std::string before = entry_.ToJson(false).dump();
  // -1 and 65536 lie just outside the range. Cut to 16 bits, 65536 would become 0 and 70000 would
  // become 4464, both valid ports, so the check has to look at the full number.
  for (const int32_t port : {-1, 65536, 70000, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(port);
    EXPECT_THROW(entry_.SetPort(port), std::invalid_argument);
    EXPECT_THROW(entry_.SetPortEntry(port), std::invalid_argument);
    // A load reports the same refusal as a settings exception, not as the setter's
    // invalid_argument.
    EXPECT_THROW(entry_.Load(Json{{"Port", port}}, false), JsonSettingsException);
    EXPECT_THROW(HostSettings::FromJson(Json{{"Host", "tcp"}, {"Text1", "n"}, {"Port", port}}, false),
                 JsonSettingsException);
  }
  // One comparison after all the attempts is enough, as a single port that got through would alter
  // the text.
  EXPECT_EQ(entry_.ToJson(false).dump(), before);
  EXPECT_THAT(ids_, IsEmpty());
  // Both ends of the range are ports.
  entry_.SetPort(0);
  EXPECT_EQ(entry_.Endpoint(), "tls:0");
  entry_.Load(Json{{"Port", 65535}}, false);
  EXPECT_EQ(entry_.Endpoint(), "tls:65535");
}

TEST_F(HostSettingsFixture, LoadRaisesNothingAndUnmutesAfterAFailure) {
  HostSettings source;
  // The host goes first again, because setting it later would clear Text0 and Flag209.
  source.SetHost("wss");
  source.SetText1("other");
  source.SetText0("z");
  source.SetFlag209(true);
  entry_.Load(source.ToJson(false), false);
  EXPECT_THAT(ids_, IsEmpty());
  EXPECT_EQ(entry_.Text0(), "z");
  EXPECT_TRUE(entry_.Flag209());
  // The primed entry had this flag set, so a load also turns off what is off in the source.
  EXPECT_FALSE(entry_.Flag208());

  // A wrong-typed member stops the load part-way; the entry must not stay muted.
  Json bad = source.ToJson();
  bad["Value206"] = "not a number";
  bad["Text0"] = "y";
  EXPECT_THROW(entry_.Load(bad, true), JsonSettingsException);
  // The failed load is not rolled back: Text0 was taken before the wrong-typed Value206 stopped
  // it, and stays.
  EXPECT_EQ(entry_.Text0(), "y");
  entry_.SetText2("after");
  // Exactly one id: the failed load itself raised none, and the setter after it is heard again.
  EXPECT_THAT(ids_, ElementsAre(2));
}

TEST(HostSettingsTest, CopyTakesValuesButNotIdentityOrRecord) {
  HostSettings entry;
  entry.SetHost("tcp");
  entry.SetPort(1);
  entry.SetText1("n");
  entry.SetText203("t");
  entry.SetFlag211(true);
  entry.SetTablesRecord(SampleRecord());
  // The copy gets an id of its own and no record, while endpoint, texts and flags carry over. Code
  // that needs the same entry has to share the pointer.
  const HostSettings copy(entry);
  EXPECT_NE(copy.InstanceId(), entry.InstanceId());
  EXPECT_FALSE(copy.TablesRecord());
  EXPECT_EQ(copy.Endpoint(), "tcp:1");
  EXPECT_EQ(copy.Text203(), "t");
  EXPECT_TRUE(copy.Flag211());
}

TEST(HostSettingsTest, HandlersMayCallBackIntoTheEntry) {
  HostSettings entry;
  std::vector<std::string> seen;
  // Setting Text0 calls the handler, whose SetText2 raises a second change and calls it again. The
  // second SetText2 stores an equal text and raises nothing, which ends the recursion after two
  // calls. An entry that held a non-recursive lock while raising would hang here.
  entry.Changed.Subscribe([&](int32_t) { seen.push_back(entry.Text0()); entry.SetText2("from handler"); });
  entry.SetText0("x");
  EXPECT_THAT(seen, ElementsAre("x", "x"));
  EXPECT_EQ(entry.Text2(), "from handler");
}

TEST(HostSettingsFacadeTest, AnswersWithoutAnEntryAndMarksTheEntry) {
  HostSettingsFacade facade;
  EXPECT_FALSE(facade.HasSettings());
  // Without an entry the answer is false, not the true that a new entry's value of 0 would give.
  EXPECT_FALSE(facade.Value207IsZero());
  EXPECT_EQ(facade.Text203OrDefault(), HostSettingsFacade::DefaultText());
  // Must simply return when there is no entry to mark.
  facade.MarkValue207Four();

  facade.Settings = std::make_shared<HostSettings>();
  EXPECT_TRUE(facade.Value207IsZero());
  std::vector<int32_t> ids;
  facade.Settings->Changed.Subscribe([&](int32_t id) { ids.push_back(id); });
  facade.MarkValue207Four();
  EXPECT_TRUE(facade.Value207IsFour());
  // The id 214 shows that the facade marks through the twin setter, not through SetValue207, which
  // would raise 207.
  EXPECT_THAT(ids, ElementsAre(214));
  facade.Clear();
  EXPECT_FALSE(facade.HasSettings());
}

// The stream channel asks its options through the connection-options interface.
TEST(HostSettingsFacadeTest, AnswersTheConnectionOptionsFromValue207) {
  auto facade = std::make_shared<HostSettingsFacade>();
  facade->Settings = std::make_shared<HostSettings>();
  // The channel sees the facade through this interface pointer, which shares ownership of the same
  // object.
  std::shared_ptr<netclient::ConnectionOptions> options = facade;
  struct Case {
    int32_t value207;
    bool a, b, c;
  };
  // Value 0 turns on the first option, 4 the second and 1 the third; 2 stands for a value that
  // turns on none.
  for (const Case& k : {Case{0, true, false, false}, Case{4, false, true, false}, Case{1, false, false, true},
                        Case{2, false, false, false}}) {
    facade->Settings->SetValue207(k.value207);
    EXPECT_EQ(options->OptionA(), k.a) << k.value207;
    EXPECT_EQ(options->OptionB(), k.b) << k.value207;
    EXPECT_EQ(options->OptionC(), k.c) << k.value207;
  }
  // The last row left the value at 2, so the 4 found afterwards can come only from Confirm.
  options->Confirm();
  EXPECT_EQ(facade->Settings->Value207(), 4);
}

}  // namespace
}  // namespace tarvex::settings
