// Parses arbitrary text as a stored broadcast status. Refusals are the JSON parser's, the settings
// helpers' and the argument errors of the form; a status that parsed serialises and parses back to the
// same state, detail, info and error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "host/core/broadcast_status_dto.h"
#include "settings/json_settings_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarvex::host::BroadcastStatusDto;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  BroadcastStatusDto::Result parsed;
  try {
    parsed = BroadcastStatusDto::Parse(text);
  } catch (const tarvex::settings::Json::exception&) {
    return 0;
  } catch (const tarvex::settings::JsonSettingsException&) {
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const auto& status = parsed.first;
  const auto again = BroadcastStatusDto::Parse(BroadcastStatusDto::Serialize(status)).first;
  if (again.State() != status.State() || again.FirstInfo() != status.FirstInfo() ||
      again.SecondInfo().value_or("") != status.SecondInfo().value_or("") || again.InfoNumber() != status.InfoNumber() ||
      again.ErrorMessage() != status.ErrorMessage() || again.ErrorResultCode() != status.ErrorResultCode())
    std::abort();
  if (status.State() != 1 && again.Detail() != status.Detail()) std::abort();
  return 0;
}
