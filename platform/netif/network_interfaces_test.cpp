/*
 * Checks the interface listing at three levels: the pure mappings and address checks against
 * tables, the sysfs reading against a fake folder, and the whole list against what iproute2
 * reports. The last two run on the machine's real interfaces, since getifaddrs can't be
 * redirected; only the sysfs folder is a parameter. They therefore compare with values the test
 * planted or with a second tool, not with a fixed list of interfaces.
 */
#include "platform/netif/network_interfaces.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "foundation/testing/outside_peer.h"
#include "foundation/testing/peer_process.h"

namespace tarvex::platform {
namespace {

TEST(NetworkInterfacesTest, OperStateAndLinkTypeMapToTheUsualNumbers) {
  // The numbers are written out instead of using the constants, so a changed constant fails here
  // as well. "UP" expects 4 because the match is case-sensitive.
  const std::vector<std::pair<std::string, int32_t>> states = {
      {"up", 1}, {"down", 2}, {"testing", 3}, {"unknown", 4}, {"dormant", 5},
      {"notpresent", 6}, {"lowerlayerdown", 7}, {"", 4}, {"UP", 4}, {"bogus", 4}};
  for (const auto& [text, status] : states) EXPECT_EQ(StatusFromOperState(text), status) << text;

  struct Kind {
    int32_t linkType;
    bool wireless;
    int32_t kind;
  };
  // ARPHRD_ETHER appears with both values of the flag because it is the one link type whose kind
  // depends on it. -1 is what ReadSysfs passes when the type file gives no number.
  const std::vector<Kind> kinds = {
      {ARPHRD_ETHER, false, 6},     {ARPHRD_ETHER, true, 71},  {ARPHRD_IEEE80211, false, 71},
      {ARPHRD_LOOPBACK, false, 24}, {ARPHRD_PPP, false, 23},   {ARPHRD_TUNNEL, false, 131},
      {ARPHRD_TUNNEL6, false, 131}, {ARPHRD_SIT, false, 131},  {ARPHRD_NONE, false, 131},
      {ARPHRD_IPGRE, false, 131},   {-1, false, 1},            {ARPHRD_INFINIBAND, false, 1}};
  for (const auto& c : kinds) EXPECT_EQ(KindFromLinkType(c.linkType, c.wireless), c.kind) << c.linkType;
}

TEST(NetworkInterfacesTest, AddressFormsAndClasses) {
  struct Case {
    bool isV6;
    std::vector<uint8_t> bytes;
    std::string text;
    bool loopback;
    bool linkLocal;
  };
  // febf::1 and fec0::1 sit on either side of the end of fe80::/10, so a wrong mask on the second
  // byte shows up here.
  const std::vector<Case> cases = {
      {false, {127, 0, 0, 1}, "127.0.0.1", true, false},
      {false, {127, 9, 9, 9}, "127.9.9.9", true, false},
      {false, {192, 0, 2, 2}, "192.0.2.2", false, false},
      {false, {169, 254, 1, 1}, "169.254.1.1", false, true},
      {true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1", true, false},
      {true, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80::1", false, true},
      {true, {0xFE, 0xBF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "febf::1", false, true},
      {true, {0xFE, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fec0::1", false, false},
      {true, {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, "fd00::2", false, false},
  };
  for (const auto& c : cases) {
    InterfaceAddress address;
    address.isV6 = c.isV6;
    // An IPv4 case copies only 4 bytes; the other 12 keep the zeros of the default initialiser.
    std::copy(c.bytes.begin(), c.bytes.end(), address.bytes.begin());
    EXPECT_EQ(address.Text(), c.text);
    EXPECT_EQ(address.IsLoopback(), c.loopback) << c.text;
    EXPECT_EQ(address.IsLinkLocal(), c.linkLocal) << c.text;
  }
}

TEST(NetworkInterfacesTest, StatusAndKindComeFromTheGivenSysfsFolder) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("netif_sysfs_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "lo");
  std::ofstream(root / "lo" / "operstate") << "dormant\n";
  // PPP and dormant are unlike what a real loopback interface reports, so these values can only
  // have come from the fake folder.
  std::ofstream(root / "lo" / "type") << ARPHRD_PPP << "\n";
  const auto interfaces = ListNetworkInterfaces(root);
  // The list holds plain values read during the call, so the folder can go before the checks.
  std::filesystem::remove_all(root);
  bool seenLoopback = false;
  for (const auto& entry : interfaces) {
    if (entry.name == "lo") {
      seenLoopback = true;
      EXPECT_EQ(entry.status, InterfaceStatus::kDormant);
      EXPECT_EQ(entry.kind, InterfaceKind::kPpp);
    } else {
      // Nothing in the fake folder for the others.
      EXPECT_EQ(entry.status, InterfaceStatus::kUnknown) << entry.name;
      EXPECT_EQ(entry.kind, InterfaceKind::kOther) << entry.name;
    }
  }
  // Without this, a machine that reports no "lo" would pass without having checked the planted
  // values.
  EXPECT_TRUE(seenLoopback);
}

// The interfaces, their status and every address, as iproute2 sees them (read with jq), against our list.
TEST(NetworkInterfacesTest, AgreesWithIproute2) {
  // Distributions install ip in different folders, so the second path is used when the first does
  // not exist.
  const std::string ip = std::filesystem::exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "/bin/ip";
  for (const std::string& tool : {ip, std::string("/usr/bin/jq")}) {
    if (!std::filesystem::exists(tool)) {
      TARVEX_OUTSIDE_PEER_MISSING(tool);
    }
  }
  const std::filesystem::path json =
      std::filesystem::temp_directory_path() / ("netif_ip_" + std::to_string(::getpid()) + ".json");
  std::string ipOutput;
  {
    foundation::PeerProcess process({ip, "-j", "addr", "show"});
    ASSERT_EQ(process.Finish(&ipOutput), 0);
  }
  std::ofstream(json) << ipOutput;
  const std::string filter =
      "{\"UP\":1,\"DOWN\":2,\"TESTING\":3,\"UNKNOWN\":4,\"DORMANT\":5,\"NOTPRESENT\":6,\"LOWERLAYERDOWN\":7}"
      " as $s | .[] | \"\\(.ifname) \\($s[.operstate] // 4) \\(.link_type == \"loopback\")\","
      " (.ifname as $n | .addr_info[] | select(.family == \"inet\" or .family == \"inet6\")"
      " | \"\\($n) \\(.local)\")";
  std::string jqOutput;
  {
    foundation::PeerProcess process({"/usr/bin/jq", "-r", filter, json.string()});
    ASSERT_EQ(process.Finish(&jqOutput), 0);
  }
  std::filesystem::remove(json);
  // Sets make the comparison independent of the order in which the two sources list interfaces and
  // addresses.
  std::set<std::string> expected;
  std::istringstream lines(jqOutput);
  for (std::string line; std::getline(lines, line);) expected.insert(line);

  std::set<std::string> actual;
  for (const auto& entry : ListNetworkInterfaces()) {
    // These lines must match the filter's output character for character. Of the kinds, only
    // loopback is compared.
    actual.insert(entry.name + " " + std::to_string(entry.status) + " " +
                  (entry.kind == InterfaceKind::kLoopback ? "true" : "false"));
    for (const auto& address : entry.addresses) {
      actual.insert(entry.name + " " + address.Text());
      // A link-local IPv6 address keeps the interface's index as its scope.
      if (address.isV6 && address.IsLinkLocal()) {
        EXPECT_EQ(address.scopeId, ::if_nametoindex(entry.name.c_str()));
      }
    }
  }
  // The jq output is printed on a mismatch, because the interfaces differ from machine to machine.
  EXPECT_EQ(actual, expected) << jqOutput;
}

}  // namespace
}  // namespace tarvex::platform
