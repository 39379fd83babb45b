/*
 * Converts an entry between its host and port fields, the joined endpoint text and JSON, with
 * HostPortText doing the joining and splitting.
 */
#include "settings/endpoint_entry.h"

#include "netclient/common/host_port_text.h"
#include "settings/host_settings.h"
#include "settings/json_settings_helpers.h"

namespace tarvex::settings {

using H = JsonSettingsHelpers;

std::string EndpointEntry::Endpoint() const {
  return netclient::HostPortText::Format({Host, Port});
}

void EndpointEntry::SetEndpoint(std::string_view text) {
  // Parsing into a local first keeps both fields as they were when Parse throws.
  auto parsed = netclient::HostPortText::Parse(text);
  Host = std::move(parsed.Host);
  Port = parsed.Port;
}

EndpointEntry EndpointEntry::FromJson(const Json& object) {
  EndpointEntry entry;
  // The fallback is the new entry's own endpoint text, so it passes through the same parser as a
  // stored one.
  entry.SetEndpoint(H::GetString(object, HostSettings::kEndpointKey, entry.Endpoint()));
  entry.Text1 = H::GetString(object, HostSettings::kText1Key, entry.Text1);
  return entry;
}

Json EndpointEntry::ToJson() const {
  Json object = Json::object();
  H::PutString(object, HostSettings::kEndpointKey, Endpoint());
  H::PutString(object, HostSettings::kText1Key, Text1);
  return object;
}

}  // namespace tarvex::settings
