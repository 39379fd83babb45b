#pragma once

#include <array>
#include <string_view>

namespace tarvex::netclient {

// The names of the connection kinds that callers pass as text. Kinds 1 and 3 are plain streams, 2 and 4
// their TLS forms. Only the names live here; the conversions between names and kinds come with the
// connection layer.
struct ConnectionKinds {
  static constexpr std::string_view kName1 = "tcp";
  static constexpr std::string_view kName2 = "tls";
  static constexpr std::string_view kName3 = "ws";
  static constexpr std::string_view kName4 = "wss";

  // The four names in kind order 1 to 4.
  static constexpr std::array<std::string_view, 4> kSupportedNames{kName1, kName2, kName3, kName4};
};

}  // namespace tarvex::netclient
