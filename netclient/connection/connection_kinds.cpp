/*
 * Translates between connection kind numbers and their names, in both directions but not
 * symmetrically: several names lead to kind 3, which gives back only its primary name.
 */
#include "netclient/connection/connection_kinds.h"

#include <stdexcept>
#include <utility>

#include "foundation/common/ascii_case.h"
#include "foundation/common/text_trim.h"
#include "netclient/errors/endpoint_exception.h"

namespace tarvex::netclient {

int32_t ConnectionKinds::Parse(std::string_view name) {
  static constexpr std::pair<std::string_view, int32_t> kParsed[] = {
      {kName1, 1}, {kName2, 2}, {kName3, 3}, {kName4, 4}, {kName5, 5}, {kName6, 3}, {kName7, 3}, {kName8, 3},
  };
  // The table holds lower-case names, so the input is brought to that form first: " TCP\t" becomes
  // "tcp" and gives 3.
  const std::string normal = foundation::AsciiLowerText(foundation::TrimText(name));
  for (const auto& [known, kind] : kParsed) {
    if (normal == known) return kind;
  }
  throw EndpointException();
}

std::string ConnectionKinds::NameOf(int32_t kind) {
  // The sign is tested before the cast, since -1 as size_t would be a huge index.
  if (kind < 0 || static_cast<size_t>(kind) >= kNames.size()) {
    throw std::out_of_range("no name for connection kind " + std::to_string(kind));
  }
  return std::string(kNames[static_cast<size_t>(kind)]);
}

bool ConnectionKinds::IsRefusedName(std::string_view secondaryName) {
  return foundation::EqualsIgnoringAsciiCase(secondaryName, kRefusedName);
}

}  // namespace tarvex::netclient
