// Applies a peer's row (everything after the first byte, as a property list) to the writable settings stores:
// host entries (create, update, put, delete, by key) and session options (put, update). The first byte picks
// the store, the member and the request flags. Answers are the stores' documented ones; a refused host row
// changes nothing; no entry ever takes a certificate decision from a peer; the options row always builds.
// Every run starts with a fresh entry under the known key kKnownId, so that a row naming that key updates,
// reads or deletes an existing entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "foundation/errors/result_code.h"
#include "fuzz/settings_row_fuzz_setup.h"
#include "settings/host_settings.h"
#include "settings/host_settings_provider.h"
#include "settings/session_options_provider.h"
#include "settings/settings_controller.h"

namespace {

using tarvex::foundation::PropertyList;
using tarvex::foundation::ResultCode;
using namespace tarvex::settings;

// The key of the entry that every run finds in place (the seeds name it).
constexpr std::string_view kKnownId = "fuzz-known-entry";

void PlaceKnownEntry(SettingsController& controller) {
  if (auto old = controller.HostEntries()->FindById(kKnownId)) controller.RemoveHostEntry(old);
  auto entry = std::make_shared<HostSettings>();
  entry->SetInstanceId(std::string(kKnownId));
  entry->SetHost("known.example");
  entry->SetText1("known");
  controller.InsertHostEntry(entry, 0);
}

std::string HostState() {
  return SettingsController::Instance()->SaveProfileText("Default", false);
}

void CheckHostRow(int32_t result, const std::optional<PropertyList>& row) {
  if (result != 0 && result != SettingsRowProvider::kNotFound && result != ResultCode::kInvalidArgument) std::abort();
  if (result != 0 && row) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tarvex::fuzzing::SettingsRowFuzzSetup setup(2);
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const PropertyList list(std::span<const uint8_t>(data + 1, size - 1));
  const auto controller = SettingsController::Instance();
  // Keeps the list small, so that every run stays fast.
  if (controller->HostEntries()->Snapshot().size() > 16) controller->ClearHostEntries(false);
  PlaceKnownEntry(*controller);
  const int32_t flags = selector >> 3;
  std::optional<PropertyList> row;
  const std::string before = HostState();
  int32_t result = 0;
  switch (selector & 7) {
    case 0:
      result = HostSettingsProvider::Create("", setup.session)->PutRowAndGet(flags, list, row);
      CheckHostRow(result, row);
      if (result == 0 && !row) std::abort();
      break;
    case 1:
      result = HostSettingsProvider::Create("", setup.session)->PutRow(flags, list);
      CheckHostRow(result, row);
      break;
    case 2:
      result = HostSettingsProvider::Create("", setup.session)->Execute(flags, list);
      if (result != 0 && result != HostSettingsList::kNotFound) std::abort();
      break;
    case 3:
      result = HostSettingsProvider::Create("", setup.session)->GetRowByKey(list, row);
      CheckHostRow(result, row);
      break;
    case 4:
      result = SessionOptionsProvider::Create("", setup.session)->PutRow(flags, list);
      if (result != 0) std::abort();
      break;
    default:
      result = SessionOptionsProvider::Create("", setup.session)->PutRowAndGet(flags, list, row);
      if (result != 0 || !row || row->Count() != 70) std::abort();
      break;
  }
  if ((selector & 7) < 2 && result == ResultCode::kInvalidArgument && HostState() != before) std::abort();
  for (const auto& entry : controller->HostEntries()->Snapshot()) {
    if (entry->TablesRecord()) std::abort();
  }
  return 0;
}
