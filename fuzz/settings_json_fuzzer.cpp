// Loads arbitrary JSON as host entries, an entry list and an endpoint entry. Loading may refuse the input
// only with the settings' own errors; an entry that loaded writes a text that loads back to the same text,
// and a list load that throws leaves the list as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "settings/endpoint_entry.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/json_settings_exception.h"

namespace {

using tarvex::settings::EndpointEntry;
using tarvex::settings::HostSettings;
using tarvex::settings::HostSettingsList;
using tarvex::settings::Json;
using tarvex::settings::JsonSettingsException;

// Runs the load; the refusals the loaders document are fine, anything else escapes and fails the run.
template <class F>
bool Loads(F&& load) {
  try {
    load();
    return true;
  } catch (const JsonSettingsException&) {
  } catch (const std::invalid_argument&) {  // an endpoint text that is not host:port
  }
  return false;
}

void CheckEntry(const Json& object) {
  std::shared_ptr<HostSettings> entry;
  if (!Loads([&] { entry = HostSettings::FromJson(object, false); })) return;
  const std::string text = entry->ToJson(false).dump();
  const auto again = HostSettings::FromJson(Json::parse(text), false);
  if (again->ToJson(false).dump() != text) std::abort();
  EndpointEntry endpoint;
  Loads([&] { endpoint = EndpointEntry::FromJson(object); });
}

void CheckList(const Json& array) {
  HostSettingsList list;
  auto seed = std::make_shared<HostSettings>();
  seed->SetHost("tcp");
  seed->SetText1("seed");
  seed->SetSource("P");
  list.Insert(-1, seed);
  const std::string before = list.ToJson("P", false).dump();
  if (!Loads([&] { list.LoadJson(array); }) && list.ToJson("P", false).dump() != before) std::abort();
  const std::string middle = list.ToJson("P", false).dump();
  if (!Loads([&] { list.LoadProfileJson("P", array, false); }) && list.ToJson("P", false).dump() != middle)
    std::abort();
  list.ToJson().dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json json = Json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  if (json.is_object()) CheckEntry(json);
  CheckList(json);
  return 0;
}
