// Hands a peer's row or key (everything after the first byte, as a property list) to the settings stores'
// members that read one; the first byte picks the member and the request flags. Answers are the stores'
// documented ones, and only the editable numeric entry can change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "foundation/errors/result_code.h"
#include "fuzz/settings_row_fuzz_setup.h"
#include "settings/numeric_settings_provider.h"
#include "settings/settings_controller.h"
#include "settings/string_list_provider.h"
#include "settings/view_settings_provider.h"

namespace {

using tarvex::foundation::PropertyList;
using tarvex::foundation::ResultCode;
using namespace tarvex::settings;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tarvex::fuzzing::SettingsRowFuzzSetup setup(0);
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const PropertyList list(std::span<const uint8_t>(data + 1, size - 1));
  const auto entries = SettingsController::Instance()->NumericEntries()->Snapshot();
  std::vector<std::array<int32_t, 6>> before;
  for (const auto& entry : entries)
    before.push_back({entry->Value1(), entry->Value2(), entry->Value3(), entry->Value4(), entry->Value5(),
                      entry->Value6()});
  const int32_t flags = selector >> 3;
  std::optional<PropertyList> row;
  int32_t result = 0;
  switch (selector & 7) {
    case 0:
      result = NumericSettingsProvider::Create("", setup.session)->PutRowAndGet(flags, list, row);
      if (result == 0 && (!row || row->Count() != 8)) std::abort();
      break;
    case 1:
      result = NumericSettingsProvider::Create("", setup.session)->PutRow(flags, list);
      break;
    case 2:
      result = NumericSettingsProvider::Create("", setup.session)->GetRowByKey(list, row);
      break;
    case 3:
      result = ViewSettingsProvider::Create("", setup.session)->GetRowByKey(list, row);
      break;
    default:
      result = StringListProvider::Create("", setup.session)->GetRowByKey(list, row);
      break;
  }
  if (result != 0 && result != SettingsRowProvider::kNotFound && result != ResultCode::kInvalidArgument) std::abort();
  if (result != 0 && row) std::abort();
  for (size_t i = 1; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (std::array<int32_t, 6>{e->Value1(), e->Value2(), e->Value3(), e->Value4(), e->Value5(), e->Value6()} !=
        before[i])
      std::abort();
  }
  return 0;
}
