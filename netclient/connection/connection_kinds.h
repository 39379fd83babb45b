#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::netclient {

// The connection kinds and the names by which callers give them. A kind is the transport kind that the
// transport factory table is keyed by (transport::transport_kind): 1 WebSocket, 2 WebSocket over TLS,
// 3 TCP, 4 TLS, 5 the kind without a stream channel. Kinds 1 and 3 default to port 2303, 2 and 4 to 443.
struct ConnectionKinds {
  static constexpr std::string_view kName0 = "none";  // kind 0; never parsed
  static constexpr std::string_view kName1 = "ws";
  static constexpr std::string_view kName2 = "wss";
  static constexpr std::string_view kName3 = "tcp";
  static constexpr std::string_view kName4 = "tls";
  static constexpr std::string_view kName5 = "direct";
  // Further names of kind 3.
  static constexpr std::string_view kName6 = "tarvex";
  static constexpr std::string_view kName7 = "tarvex.tcp";
  static constexpr std::string_view kName8 = "raw";

  // The name of each kind 0 to 4, index = kind.
  static constexpr std::array<std::string_view, 5> kNames{kName0, kName1, kName2, kName3, kName4};
  // The names of kinds 1 to 4, in kind order.
  static constexpr std::array<std::string_view, 4> kSupportedNames{kName1, kName2, kName3, kName4};

  // The secondary name that a server refuses: a connection opened under it ends as soon as its session is
  // established, with cause 0xC004C06E. Compared ordinally, ignoring ASCII case.
  static constexpr std::string_view kRefusedName = "tarvex.refused";

  // The kind of a name, after trimming blanks and folding ASCII case; the names are tried in the order
  // 1, 2, 3, 4, 5, 6, 7, 8. A name of none of them (kName0 included) throws EndpointException.
  static int32_t Parse(std::string_view name);
  // kNames[kind]; a kind outside 0 to 4 (5 included) throws std::out_of_range.
  static std::string NameOf(int32_t kind);
  // Whether the secondary name is kRefusedName.
  static bool IsRefusedName(std::string_view secondaryName);
};

}  // namespace tarvex::netclient
