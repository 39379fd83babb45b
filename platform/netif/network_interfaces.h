#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::platform {

// The device's network interfaces as the settings' local address list reads them: getifaddrs for the names
// and unicast addresses, /sys/class/net/<name>/{operstate,type} for the operational status and the kind.
//
// Status and kind use the usual interface numbering (RFC 2863 ifOperStatus, IANA ifType), so the callers'
// constants hold whatever the platform: status Up 1, Down 2, Testing 3, Unknown 4, Dormant 5, NotPresent 6,
// LowerLayerDown 7; kind Other 1, Ethernet 6, Ppp 23, Loopback 24, Wireless 71, Tunnel 131.
struct InterfaceStatus {
  static constexpr int32_t kUp = 1;
  static constexpr int32_t kDown = 2;
  static constexpr int32_t kTesting = 3;
  static constexpr int32_t kUnknown = 4;
  static constexpr int32_t kDormant = 5;
  static constexpr int32_t kNotPresent = 6;
  static constexpr int32_t kLowerLayerDown = 7;
};

struct InterfaceKind {
  static constexpr int32_t kOther = 1;
  static constexpr int32_t kEthernet = 6;
  static constexpr int32_t kPpp = 23;
  static constexpr int32_t kLoopback = 24;
  static constexpr int32_t kWireless = 71;
  static constexpr int32_t kTunnel = 131;
};

// One unicast address: 4 bytes for IPv4 (the rest zero), 16 for IPv6; an IPv6 address keeps its scope id.
struct InterfaceAddress {
  bool isV6 = false;
  std::array<uint8_t, 16> bytes{};
  uint32_t scopeId = 0;

  // The usual text form (dotted quad, or RFC 5952 for IPv6), without the scope id.
  std::string Text() const;
  bool IsLoopback() const;
  // fe80::/10 for IPv6; 169.254.0.0/16 counts too for IPv4.
  bool IsLinkLocal() const;
};

struct NetworkInterface {
  std::string name;
  int32_t status = InterfaceStatus::kUnknown;
  int32_t kind = InterfaceKind::kOther;
  // IPv4 and IPv6 unicast addresses in the order getifaddrs reports them.
  std::vector<InterfaceAddress> addresses;
};

// Every interface that getifaddrs reports (also those without an address), in first-seen order. A missing or
// unreadable sysfs entry gives Unknown and Other. Throws std::system_error when getifaddrs fails.
std::vector<NetworkInterface> ListNetworkInterfaces(const std::filesystem::path& sysClassNet = "/sys/class/net");

// The operstate text of sysfs to a status number; an unknown text is Unknown.
int32_t StatusFromOperState(std::string_view operState);
// The ARPHRD number of sysfs's type file to a kind; `wireless` when the interface has a wireless folder.
int32_t KindFromLinkType(int32_t linkType, bool wireless);

}  // namespace tarvex::platform
