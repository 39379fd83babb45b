/*
 * Walks the getifaddrs list once and merges its items by name: the first item of a name creates
 * the entry and reads its status and kind from sysfs, and later items only add addresses. The
 * sysfs texts pass through two mappings that fall back to Unknown and Other, so a missing file
 * never fails the listing. Addresses are kept as raw bytes in network order, which the text form
 * and the class checks read directly.
 */
#include "platform/netif/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

namespace tarvex::platform {

std::string InterfaceAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = {};
  // INET6_ADDRSTRLEN covers the longest text of either family with its terminator; a failed
  // conversion gives an empty string.
  if (::inet_ntop(isV6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text) == nullptr) return {};
  return text;
}

bool InterfaceAddress::IsLoopback() const {
  if (!isV6) return bytes[0] == 127;
  static constexpr std::array<uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == kLoopback;
}

bool InterfaceAddress::IsLinkLocal() const {
  if (!isV6) return bytes[0] == 169 && bytes[1] == 254;
  // The /10 prefix is the first byte and the top two bits of the second: 0xBF & 0xC0 is 0x80 and
  // matches, 0xC0 & 0xC0 is 0xC0 and does not.
  return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
}

int32_t StatusFromOperState(std::string_view operState) {
  if (operState == "up") return InterfaceStatus::kUp;
  if (operState == "down") return InterfaceStatus::kDown;
  if (operState == "testing") return InterfaceStatus::kTesting;
  if (operState == "dormant") return InterfaceStatus::kDormant;
  if (operState == "notpresent") return InterfaceStatus::kNotPresent;
  if (operState == "lowerlayerdown") return InterfaceStatus::kLowerLayerDown;
  return InterfaceStatus::kUnknown;
}

int32_t KindFromLinkType(int32_t linkType, bool wireless) {
  switch (linkType) {
    case ARPHRD_ETHER:
      // Wireless interfaces commonly report the Ethernet link type too, so only the flag tells the
      // two apart.
      return wireless ? InterfaceKind::kWireless : InterfaceKind::kEthernet;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
      return InterfaceKind::kWireless;
    case ARPHRD_LOOPBACK:
      return InterfaceKind::kLoopback;
    case ARPHRD_PPP:
      return InterfaceKind::kPpp;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case 823:  // ARPHRD_IP6GRE, missing from glibc's header
    case ARPHRD_NONE:  // tun devices and WireGuard
      return InterfaceKind::kTunnel;
    default:
      return InterfaceKind::kOther;
  }
}

namespace {

// getline drops the trailing newline, which the exact comparisons in StatusFromOperState rely on.
// A file that can't be opened gives an empty string.
std::string ReadFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

void ReadSysfs(const std::filesystem::path& root, NetworkInterface& entry) {
  // A name from getifaddrs never holds '/', but keep the path inside the folder whatever it holds.
  if (entry.name.empty() || entry.name.find('/') != std::string::npos || entry.name == "." || entry.name == "..")
    return;
  const std::filesystem::path folder = root / entry.name;
  const std::string operState = ReadFirstLine(folder / "operstate");
  entry.status = StatusFromOperState(operState);
  const std::string type = ReadFirstLine(folder / "type");
  // -1 matches no case of KindFromLinkType, so an empty or unparsable type ends as kOther.
  int32_t linkType = -1;
  try {
    if (!type.empty()) linkType = std::stoi(type);
  } catch (const std::exception&) {
    linkType = -1;
  }
  // The error_code overload keeps exists from throwing; an error counts as no wireless folder.
  std::error_code ignored;
  entry.kind = KindFromLinkType(linkType, std::filesystem::exists(folder / "wireless", ignored));
}

}  // namespace

std::vector<NetworkInterface> ListNetworkInterfaces(const std::filesystem::path& sysClassNet) {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) throw std::system_error(errno, std::generic_category(), "getifaddrs");
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);

  std::vector<NetworkInterface> result;
  for (const ifaddrs* item = raw; item != nullptr; item = item->ifa_next) {
    if (item->ifa_name == nullptr) continue;
    const std::string_view name = item->ifa_name;
    // getifaddrs gives one item per address, so a name can come back several times.
    auto found = std::find_if(result.begin(), result.end(), [&](const auto& e) { return e.name == name; });
    if (found == result.end()) {
      NetworkInterface entry;
      entry.name = std::string(name);
      ReadSysfs(sysClassNet, entry);
      result.push_back(std::move(entry));
      // push_back may move the elements, so the iterator has to be taken again.
      found = std::prev(result.end());
    }
    const sockaddr* address = item->ifa_addr;
    // The entry is already in the result here, which is how an interface without an address still
    // gets listed.
    if (address == nullptr) continue;
    InterfaceAddress parsed;
    if (address->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
      std::memcpy(parsed.bytes.data(), &v4->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
      parsed.isV6 = true;
      std::memcpy(parsed.bytes.data(), &v6->sin6_addr, 16);
      parsed.scopeId = v6->sin6_scope_id;
    } else {
      continue;
    }
    found->addresses.push_back(parsed);
  }
  return result;
}

}  // namespace tarvex::platform
