#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/settings_json.h"

namespace tarvex::settings {

// A name with a host and a port, kept by the settings controller and stored in its document. Plain fields:
// no lock, no events. Its JSON form uses the entry keys "Text1" and "Endpoint".
class EndpointEntry {
 public:
  std::string Text1;
  std::string Host;
  int32_t Port = 0;

  // "host:port" (netclient::HostPortText).
  std::string Endpoint() const;
  // Throws std::invalid_argument for a text that is not host:port; nothing changes then.
  void SetEndpoint(std::string_view text);

  static EndpointEntry FromJson(const Json& object);
  Json ToJson() const;
};

}  // namespace tarvex::settings
