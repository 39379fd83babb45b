/*
 * Checks the controller's options: which values the setters take, which codes they raise, how the
 * flag tables read, and how the tagged items, the host description and the local address text are
 * put together. The fixture gives a test one controller and collects the codes of its Changed
 * event, so a test can check the stored value and the notification together. Tests that need the
 * lists or tables of a preset apply one first, since a new controller has none. The last test asks
 * iproute2 and jq for a second answer about the running machine.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "foundation/config/config_identity.h"
#include "foundation/platform/ios_environment.h"
#include "settings/settings_tables.h"
#include "foundation/testing/outside_peer.h"
#include "foundation/testing/peer_process.h"
#include "platform/netif/network_interfaces.h"
#include "settings/extended_settings.h"
#include "settings/host_info_holder.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class OptionsTest : public SettingsEnvironment {
 protected:
  // The environment comes up before the controller is built, and TearDown undoes the two in
  // reverse order.
  void SetUp() override {
    SettingsEnvironment::SetUp();
    controller_ = std::make_unique<SettingsController>();
    // Codes are appended as they arrive, so a test can check their order as well as their number.
    controller_->Changed.Subscribe([this](int32_t code) { codes_.push_back(code); });
  }
  // codes_ is declared after controller_ and would be destroyed before it. Ending the controller
  // here means the subscribed lambda, which writes to codes_, is gone while the vector still
  // exists.
  void TearDown() override {
    controller_.reset();
    SettingsEnvironment::TearDown();
  }

  std::unique_ptr<SettingsController> controller_;
  std::vector<int32_t> codes_;
};

// Each integer setter with a rule: the value set, the value read afterwards and the codes raised, in order
// of the calls, starting from 0.
TEST_F(OptionsTest, IntegerSetterRules) {
  using Set = void (SettingsController::*)(int32_t);
  using Get = int32_t (SettingsController::*)() const;
  // The member pointers let one loop drive different options. The values are set in turn on one
  // controller, so an earlier value shows what a refused one leaves behind.
  struct Case {
    const char* name;
    Set set;
    Get get;
    std::vector<int32_t> values;
    int32_t expected;
    std::vector<int32_t> codes;
  };
  // A refused value keeps the previous one and raises nothing: Option06 set to 2 and then 1 still
  // reads 2, while 0 is taken. For Option11 the values 7, 7, 8 raise code 10 twice, because the
  // second 7 changes nothing. Option12 takes -5, so negative values are not refused everywhere.
  const std::vector<Case> cases = {
      {"Option06 refuses 1", &SettingsController::SetOption06, &SettingsController::Option06, {2, 1}, 2, {}},
      {"Option06 takes 0", &SettingsController::SetOption06, &SettingsController::Option06, {2, 0}, 0, {}},
      {"Option07 refuses 3", &SettingsController::SetOption07, &SettingsController::Option07, {2, 3}, 2, {}},
      {"Option08 refuses -1", &SettingsController::SetOption08, &SettingsController::Option08, {1, -1}, 1, {}},
      {"Option08 refuses 3", &SettingsController::SetOption08, &SettingsController::Option08, {2, 3}, 2, {}},
      {"Option10 raises 9 once", &SettingsController::SetOption10, &SettingsController::Option10, {2, 2}, 2, {9}},
      {"Option10 refuses 3", &SettingsController::SetOption10, &SettingsController::Option10, {3}, 0, {}},
      {"Option10 refuses -1", &SettingsController::SetOption10, &SettingsController::Option10, {-1}, 0, {}},
      {"Option10 same value", &SettingsController::SetOption10, &SettingsController::Option10, {0}, 0, {}},
      {"Option11", &SettingsController::SetOption11, &SettingsController::Option11, {7, 7, 8}, 8, {10, 10}},
      {"Option12", &SettingsController::SetOption12, &SettingsController::Option12, {-5}, -5, {11}},
      {"Option47", &SettingsController::SetOption47, &SettingsController::Option47, {1}, 1, {45}},
      {"Option02 plain", &SettingsController::SetOption02, &SettingsController::Option02, {-9, -9}, -9, {}},
  };
  for (const auto& c : cases) {
    // A new controller for each case makes the options start from 0 again; the row that sets
    // Option10 to 0 counts on this to be a call without a change.
    SettingsController controller;
    std::vector<int32_t> codes;
    controller.Changed.Subscribe([&](int32_t code) { codes.push_back(code); });
    for (const int32_t value : c.values) (controller.*c.set)(value);
    EXPECT_EQ((controller.*c.get)(), c.expected) << c.name;
    EXPECT_EQ(codes, c.codes) << c.name;
  }
}

// Both flags start false, so the first call changes nothing. Code 302 comes from the single change
// of Option57 and 305 from Option60; the repeated true adds no code.
TEST_F(OptionsTest, NotifyingFlagsRaiseTheirCodesOnChangeOnly) {
  controller_->SetOption57(false);
  controller_->SetOption57(true);
  controller_->SetOption57(true);
  controller_->SetOption60(true);
  EXPECT_THAT(codes_, ElementsAre(302, 305));
  // Option46 still reads false with both of the other flags set.
  EXPECT_FALSE(controller_->Option46());
}

TEST_F(OptionsTest, InstallationNumberIsMirroredOnChangeOnly) {
  auto& identity = foundation::ConfigIdentity::Instance();
  controller_->SetInstallationNumber("111111");
  EXPECT_EQ(identity.GetOrCreateNumber(), "111111");
  // The identity is changed behind the controller's back to serve as a marker. If the next call
  // mirrored its text again, 222222 would be overwritten with 111111.
  identity.SetNumber("222222");
  controller_->SetInstallationNumber("111111");  // same text: no mirror, no code
  EXPECT_EQ(identity.GetOrCreateNumber(), "222222");
  // The quiet setter changes the controller's own number but neither the identity nor the list of
  // codes, so the two numbers differ from here on.
  controller_->SetInstallationNumberQuietly("333333");
  EXPECT_EQ(identity.GetOrCreateNumber(), "222222");
  EXPECT_EQ(controller_->InstallationNumber(), "333333");
  EXPECT_THAT(codes_, ElementsAre(304));
}

TEST_F(OptionsTest, Option45AcceptsOnlyANameTheNumericListHolds) {
  controller_->SetOption45("standard");  // before a preset there is no list: refused, no failure
  EXPECT_EQ(controller_->Option45(), "");
  controller_->ApplyPreset(0);
  // Applying a preset raises codes of its own, which would otherwise stand in front of the 47
  // expected below.
  codes_.clear();
  controller_->SetOption45("no such entry");
  // The refused name leaves the preset's choice, entry 1 of the default names, in place. The
  // single 47 at the end also shows that the refusal raised nothing.
  EXPECT_EQ(controller_->Option45(), NumericSettingsList::kDefaultNames[1]);
  controller_->SetOption45(std::string(NumericSettingsList::kDefaultNames[3]));
  EXPECT_EQ(controller_->Option45(), NumericSettingsList::kDefaultNames[3]);
  EXPECT_THAT(codes_, ElementsAre(47));
}

// Without a preset there is no table, so even 7 and 67, which are valid for table A, read false.
// Afterwards 68 is the first index past table A, and a negative index must not wrap into a large
// one.
TEST_F(OptionsTest, FlagsOutsideTheTableOrBeforeAPresetReadFalse) {
  for (const int32_t feature : {-1, 0, 7, 67, 68, 1000}) {
    EXPECT_FALSE(controller_->FlagA(feature)) << feature;
    EXPECT_FALSE(controller_->FlagB(feature)) << feature;
  }
  // Kind 2 is chosen because it leaves feature 64 set; kinds 0, 1 and 4 clear it.
  controller_->ApplyPreset(2);
  EXPECT_TRUE(controller_->FlagA(7));
  EXPECT_TRUE(controller_->FlagA(64));
  EXPECT_FALSE(controller_->FlagA(68));
  EXPECT_FALSE(controller_->FlagA(-1));
  EXPECT_TRUE(controller_->FlagB(34));
  EXPECT_FALSE(controller_->FlagB(61));
}

TEST_F(OptionsTest, FlagListsCarryEveryFeatureInOrder) {
  // Index 0 is not a feature, so a table of 68 entries gives a list of 67 items with tags 1 to 67.
  // Setting the first and the last feature catches a shift by one at either end.
  std::vector<uint8_t> table(68, 0);
  table[1] = table[67] = 1;
  controller_->SetFlagTableA(table);
  const auto list = controller_->FlagListA();
  EXPECT_EQ(list.Count(), 67);
  // The cursor starts at 0 and MoveNext advances it, filling in the tag, offset and length of an
  // item. A flag takes 4 bytes in the list although the table keeps it in one.
  int32_t cursor = 0, tag = 0, offset = 0, length = 0, expectedTag = 1;
  while (list.MoveNext(cursor, tag, offset, length)) {
    EXPECT_EQ(tag, expectedTag);
    EXPECT_EQ(length, 4);
    bool value = false;
    ASSERT_TRUE(list.TryGetBool(tag, value));
    EXPECT_EQ(value, tag == 1 || tag == 67) << tag;
    ++expectedTag;
  }
  // A short table (a document of an older host) reads as clear where it ends.
  controller_->SetFlagTableB({0, 1});
  // The list still has its full 60 items, though the table ends after feature 1.
  const auto listB = controller_->FlagListB();
  EXPECT_EQ(listB.Count(), 60);
  // Starts as true so that the check of feature 60 proves the list wrote false and did not just
  // leave the variable alone.
  bool value = true;
  EXPECT_TRUE(listB.TryGetBool(1, value) && value);
  EXPECT_TRUE(listB.TryGetBool(60, value) && !value);
}

// Writes the lowest byte first whatever the byte order of the machine: 0x2011 becomes 11 20 00 00.
std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Eight bytes: the word in the first four, the mask in the last four, both lowest byte first.
std::vector<uint8_t> Header(uint32_t word, uint32_t mask) {
  auto bytes = Le32(word);
  const auto m = Le32(mask);
  bytes.insert(bytes.end(), m.begin(), m.end());
  return bytes;
}

TEST_F(OptionsTest, TaggedItems) {
  // The four options and the set features are the inputs of a row; expected holds the four items
  // in the order 32, 5, 7, 40.
  struct Case {
    std::vector<int32_t> features;
    int32_t option40, option41, option13, option14;
    std::array<TaggedBytes, 4> expected;
  };
  // An item whose feature is clear carries 0: without feature 15, item 32 is 0 although option40
  // is 5. With feature 15 the mask has 0x10000, and 0x1 is added only when option40 is not 0 and
  // option41 is 1, as rows two to four show. Features 1 and 3 together add 0x60000 and let options
  // 13 and 14 through to items 5 and 7; -1 is written as 0xFFFFFFFF.
  const std::vector<Case> cases = {
      {{}, 5, 1, 1, 1, {{{32, Le32(0)}, {5, Le32(0)}, {7, Le32(0)}, {40, Header(0x2011, 0)}}}},
      {{15}, 5, 1, 1, 1, {{{32, Le32(5)}, {5, Le32(0)}, {7, Le32(0)}, {40, Header(0x2011, 0x10001)}}}},
      {{15}, 0, 1, 1, 1, {{{32, Le32(0)}, {5, Le32(0)}, {7, Le32(0)}, {40, Header(0x2011, 0x10000)}}}},
      {{15}, 5, 2, 1, 1, {{{32, Le32(5)}, {5, Le32(0)}, {7, Le32(0)}, {40, Header(0x2011, 0x10000)}}}},
      {{1, 3}, 5, 1, 1, 2, {{{32, Le32(0)}, {5, Le32(1)}, {7, Le32(2)}, {40, Header(0x2011, 0x60002)}}}},
      {{1, 3, 15}, 7, 1, -1, 1,
       {{{32, Le32(7)}, {5, Le32(0xFFFFFFFF)}, {7, Le32(1)}, {40, Header(0x2011, 0x70005)}}}},
  };
  // This word forms the first half of item 40 in each row, so it has to be set before the items
  // are built.
  HostInfoHolder::Instance().TrySetValue(u'C', 0x2011);
  for (const auto& c : cases) {
    // The rows share one controller. Each of them replaces the whole table and sets the four
    // options, so nothing is left over from the row before.
    std::vector<uint8_t> table(68, 0);
    for (const int32_t f : c.features) table[f] = 1;
    controller_->SetFlagTableA(table);
    controller_->SetOption40(c.option40);
    controller_->SetOption41(c.option41);
    controller_->SetOption13(c.option13);
    controller_->SetOption14(c.option14);
    EXPECT_EQ(controller_->BuildTaggedItems(), c.expected) << ::testing::PrintToString(c.features);
  }
}

TEST_F(OptionsTest, KindTexts) {
  std::set<std::string> fixed;
  // Putting the texts of kinds 0 to 3 in a set shows that they differ from one another without
  // fixing their wording. Other kinds must show their number, sign included.
  for (int32_t kind = 0; kind < 4; ++kind) fixed.insert(SettingsController::KindText(kind));
  EXPECT_EQ(fixed.size(), 4u);
  EXPECT_THAT(SettingsController::KindText(4), ::testing::HasSubstr("4"));
  EXPECT_THAT(SettingsController::KindText(-17), ::testing::HasSubstr("-17"));
}

TEST_F(OptionsTest, DescribeHostWritesEightEntriesInOrder) {
  ExtendedSettings extended;
  extended.SetMode(3);
  extended.ApplyMode();
  controller_->SetInstallationNumberQuietly("123456");
  Json document = Json::object();
  // DescribeHost is static and takes what it describes from its arguments, so the document must
  // already be an object and the extended settings must have their mode applied.
  SettingsController::DescribeHost(document, FixedPlatformInfo(), *controller_, extended);
  std::vector<std::string> keys;
  // The keys are collected in the order the document yields them, so an entry written out of turn
  // fails here before the values are looked up by position.
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>(std::begin(SettingsController::kDescribeKeys),
                                           std::end(SettingsController::kDescribeKeys)));
  const auto version = foundation::IosEnvironment::Version().ToString(3);
  EXPECT_EQ(document[keys[0]], version);
  EXPECT_EQ(document[keys[1]], version);
  EXPECT_EQ(document[keys[2]], "Fixed OS 1.2.3");
  EXPECT_EQ(document[keys[3]], "FixedOS");
  EXPECT_EQ(document[keys[4]], extended.GuidText());
  EXPECT_EQ(document[keys[5]], extended.GuidText());
  EXPECT_EQ(document[keys[6]], "4660");
  EXPECT_EQ(document[keys[7]], "123456");
}

// Builds an interface from address texts. The order of the texts is kept, because the filters are
// tested for order too.
platform::NetworkInterface Interface(std::string name, int32_t status, int32_t kind,
                                     std::vector<std::string> addresses) {
  platform::NetworkInterface entry{std::move(name), status, kind, {}};
  for (const auto& text : addresses) {
    platform::InterfaceAddress address;
    // A colon occurs in IPv6 texts only, so it decides the family, and with it whether inet_pton
    // fills 4 or 16 bytes.
    address.isV6 = text.find(':') != std::string::npos;
    ::inet_pton(address.isV6 ? AF_INET6 : AF_INET, text.c_str(), address.bytes.data());
    // Link-local IPv6 addresses get a scope so that an expected text such as fe80::1 shows the
    // scope is not printed.
    if (address.isV6 && address.IsLinkLocal()) address.scopeId = 3;
    entry.addresses.push_back(address);
  }
  return entry;
}

TEST_F(OptionsTest, LocalAddressFilters) {
  using platform::InterfaceKind;
  using platform::InterfaceStatus;
  struct Case {
    const char* name;
    std::vector<platform::NetworkInterface> interfaces;
    std::string expected;
  };
  // In the second case the addresses of eth0 and eth1 are regrouped: both IPv4 addresses come
  // first, in interface order, then the IPv6 ones. Status unknown counts as usable, as eth1 shows.
  // A virtual interface loses its link-local IPv6 addresses and drops out when nothing else
  // remains, while a real one keeps them.
  const std::vector<Case> cases = {
      {"loopback only", {Interface("lo", InterfaceStatus::kUnknown, InterfaceKind::kLoopback, {"127.0.0.1", "::1"})}, ""},
      {"IPv4 first, link-local kept without scope",
       {Interface("eth0", InterfaceStatus::kUp, InterfaceKind::kEthernet, {"fe80::1", "192.0.2.2", "fd00::2"}),
        Interface("eth1", InterfaceStatus::kUnknown, InterfaceKind::kEthernet, {"198.51.100.7"})},
       "192.0.2.2, 198.51.100.7, fe80::1, fd00::2"},
      {"down and dormant left out",
       {Interface("eth0", InterfaceStatus::kDown, InterfaceKind::kEthernet, {"192.0.2.2"}),
        Interface("eth1", InterfaceStatus::kDormant, InterfaceKind::kEthernet, {"192.0.2.3"})},
       ""},
      {"loopback kind left out whatever its name",
       {Interface("weird", InterfaceStatus::kUp, InterfaceKind::kLoopback, {"192.0.2.2"})}, ""},
      {"excluded names ignore case", {Interface("AWDL0", InterfaceStatus::kUp, InterfaceKind::kEthernet, {"192.0.2.2"})}, ""},
      {"virtual without a usable address left out",
       {Interface("tun7", InterfaceStatus::kUp, InterfaceKind::kTunnel, {"fe80::5"})}, ""},
      {"virtual with a usable address: its link-local dropped",
       {Interface("Docker0", InterfaceStatus::kUp, InterfaceKind::kEthernet, {"fe80::5", "172.17.0.1", "fd01::1"})},
       "172.17.0.1, fd01::1"},
      {"loopback addresses on a real interface skipped",
       {Interface("eth0", InterfaceStatus::kUp, InterfaceKind::kEthernet, {"127.0.0.2", "::1", "192.0.2.9"})},
       "192.0.2.9"},
  };
  for (const auto& c : cases) EXPECT_EQ(controller_->LocalAddressesOf(c.interfaces), c.expected) << c.name;

  EXPECT_FALSE(SettingsController::IsExcludedInterfaceName(""));
  EXPECT_TRUE(SettingsController::IsExcludedInterfaceName("Lo"));
  EXPECT_FALSE(SettingsController::IsExcludedInterfaceName("lo1"));  // whole names only
  // Either the kind or the name is enough: x is virtual by its PPP kind, VETH0 by its name in
  // spite of the Ethernet kind. An empty name on an Ethernet interface matches neither.
  EXPECT_TRUE(SettingsController::IsVirtualInterface(Interface("x", 1, InterfaceKind::kPpp, {})));
  EXPECT_TRUE(SettingsController::IsVirtualInterface(Interface("VETH0", 1, InterfaceKind::kEthernet, {})));
  EXPECT_FALSE(SettingsController::IsVirtualInterface(Interface("", 1, InterfaceKind::kEthernet, {})));
}

// The device's addresses against iproute2's view of the same interfaces, filtered by jq with the same rules.
TEST_F(OptionsTest, LocalAddressesAgreeWithIproute2) {
  // Distributions place ip in different directories; the older path is used when the first does
  // not exist.
  const std::string ip = std::filesystem::exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "/bin/ip";
  for (const std::string& tool : {ip, std::string("/usr/bin/jq")}) {
    if (!std::filesystem::exists(tool)) {
      TARVEX_OUTSIDE_PEER_MISSING(tool);
    }
  }
  std::string ipOutput;
  {
    foundation::PeerProcess process({ip, "-j", "addr", "show"});
    ASSERT_EQ(process.Finish(&ipOutput), 0);
  }
  // The process number keeps test runs going on at the same time from overwriting each other's
  // file.
  const std::filesystem::path json =
      std::filesystem::temp_directory_path() / ("local_addresses_" + std::to_string(::getpid()) + ".json");
  // The temporary stream closes at the end of this statement, so the text is on disk before jq
  // opens the file.
  std::ofstream(json) << ipOutput;
  // Builds a JSON array to paste into the jq program. A length above 1 means a name already
  // follows the bracket, so a comma is due. Names go in unescaped and must therefore hold no
  // quotes or backslashes.
  std::string excluded = "[";
  for (const auto name : SettingsTables::ExcludedInterfaceNames)
    excluded += (excluded.size() > 1 ? ",\"" : "\"") + std::string(name) + "\"";
  excluded += "]";
  std::string virtualNames = "[";
  for (const auto name : SettingsTables::VirtualInterfaceNames)
    virtualNames += (virtualNames.size() > 1 ? ",\"" : "\"") + std::string(name) + "\"";
  virtualNames += "]";
  // Tunnel-like link types, as sysfs reports them through iproute2.
  const std::string filter =
      "(" + excluded + " | map(ascii_downcase)) as $ex | (" + virtualNames + " | map(ascii_downcase)) as $vn"
      " | [\"none\",\"ppp\",\"ipip\",\"tunnel6\",\"sit\",\"gre\",\"ip6gre\"] as $tl"
      " | .[] | select((.operstate == \"UP\" or .operstate == \"UNKNOWN\") and .link_type != \"loopback\")"
      " | select((.ifname | ascii_downcase) as $n | $ex | index($n) | not)"
      " | ((.link_type as $t | $tl | index($t)) or ((.ifname | ascii_downcase) as $n | $vn | index($n))) as $virtual"
      " | [.addr_info[] | select(.family == \"inet\" or .family == \"inet6\")"
      "    | select((.local | startswith(\"127.\")) or .local == \"::1\" | not)] as $a"
      " | select(($virtual | not) or ($a | map(select(.family == \"inet\" or (.local | test(\"^fe[89ab]\") | not)))"
      "    | length > 0))"
      " | $a[] | select(($virtual and .family == \"inet6\" and (.local | test(\"^fe[89ab]\"))) | not)"
      " | \"\\(.family) \\(.local)\"";
  std::string jqOutput;
  {
    foundation::PeerProcess process({"/usr/bin/jq", "-r", filter, json.string()});
    ASSERT_EQ(process.Finish(&jqOutput), 0);
  }
  std::filesystem::remove(json);
  // Multisets ignore the order of interfaces, which the two sides need not share, but still count
  // an address that occurs on two interfaces twice.
  std::multiset<std::string> expectedV4;
  std::multiset<std::string> expectedV6;
  std::istringstream lines(jqOutput);
  // The family decides the set and is then cut off at the first space: "inet6 fd00::2" puts
  // fd00::2 into the IPv6 set.
  for (std::string line; std::getline(lines, line);) {
    (line.rfind("inet6 ", 0) == 0 ? expectedV6 : expectedV4).insert(line.substr(line.find(' ') + 1));
  }

  const std::string joined = controller_->LocalAddresses();
  std::vector<std::string> actual;
  // An empty text gives no entries, not one empty entry. For "a, b" the first pass takes "a" and
  // moves start to 3; the second finds no separator, takes "b" and leaves the loop.
  for (size_t start = 0; !joined.empty();) {
    const size_t at = joined.find(SettingsController::kAddressSeparator, start);
    actual.push_back(joined.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + SettingsController::kAddressSeparator.size();
  }
  const auto v4Count = static_cast<std::ptrdiff_t>(expectedV4.size());
  // Must stop the test on a mismatch: with fewer entries than IPv4 addresses, the iterators below
  // would run past the end of actual.
  ASSERT_EQ(actual.size(), expectedV4.size() + expectedV6.size()) << joined << "\n" << jqOutput;
  // Comparing the front and the back part separately checks that the IPv4 addresses come before
  // the IPv6 ones.
  EXPECT_EQ(std::multiset<std::string>(actual.begin(), actual.begin() + v4Count), expectedV4) << joined;
  EXPECT_EQ(std::multiset<std::string>(actual.begin() + v4Count, actual.end()), expectedV6) << joined;
}

}  // namespace
}  // namespace tarvex::settings
