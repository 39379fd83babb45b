#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "netclient/connection/role_names.h"

// The texts that the host and its peers must agree on for requests of additional connections: the request
// kinds that the session status hub registers with the connection service, the kind names and tags of the
// host call handler, and the separator of a waiter key. The test peer includes this header too.
namespace tarvex::server::call_kinds {

// A pair of request kinds enabled by one capability bit; the second is a host-session kind.
struct RequestPair {
  uint32_t Bit;
  std::string_view First;
  std::string_view HostSession;
};

// Waiter key = entry key + kWaiterSeparator + tag. The key comes back as the new connection's route text,
// whose part before the first '|' is the entry key, so the separator is that bar.
inline constexpr std::string_view kWaiterSeparator = "|";

// One row of the kind table: the name a viewer asks for, the tag the connection is opened with and the
// capability bit that allows the request (0: never requestable). The tag is the role the host announces on
// the new connection, so a tag with channel values is the role whose connecting end uses them (Value1 local,
// Value2 remote); rows whose values belong to no role keep a tag of their own.
struct KindRow {
  std::string_view Name;
  std::string_view Tag;
  uint8_t Value1;
  uint8_t Value2;
  uint16_t Value3;
  bool Flag1;
  bool Flag2;
  uint32_t Bit;
};

inline constexpr std::array<KindRow, 9> kKinds{{
    {"desktop", netclient::RoleNames::kRole6, 2, 1, 2, false, false, 0x4},
    {"desktop-compat", netclient::RoleNames::kRole6, 2, 1, 2, false, false, 0},
    {"files", "file", 3, 4, 2, true, true, 0},
    {"files-compat", "filex", 5, 6, 2, true, true, 0},
    {"audio", "snd", 23, 22, 4, true, false, 0x100},
    {"command", netclient::RoleNames::kRole3, 9, 10, 7, true, true, 0x1},
    {"chat", "chat", 27, 26, 2, true, true, 0},
    {"host-session", netclient::RoleNames::kRole9, 31, 30, 3, true, false, 0x2000},
    {"support", netclient::RoleNames::kRole4, 32, 33, 1, false, false, 0x80000},
}};

// The order in which a requested name is matched against the requestable kinds (rows 1, 8, 6, 5, 9).
inline constexpr std::array<size_t, 5> kRequestableRows{0, 7, 5, 4, 8};

// Pairs A, B and C. Each host-session kind is the tag of the kind row with the same bit, so an additional
// connection opened for that row arrives as a host-session request; the first kind is its counterpart role.
inline constexpr std::array<RequestPair, 3> kPairs{{
    {0x4, netclient::RoleNames::kRole7, netclient::RoleNames::kRole6},
    {0x2000, netclient::RoleNames::kRole8, netclient::RoleNames::kRole9},
    {0x80000, netclient::RoleNames::kRole2, netclient::RoleNames::kRole4},
}};

}  // namespace tarvex::server::call_kinds
