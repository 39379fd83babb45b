#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/common/event.h"
#include "foundation/shared/reentrant_lock.h"
#include "netclient/connection/connection_kinds.h"
#include "settings/settings_json.h"
#include "settings/settings_row_names.h"

namespace tarvex::settings {

// A named set of six integers. Only the entry named kEditableName can change its values: the value setters
// of any other entry do nothing. A value setter compares and stores under the entry's lock, releases it,
// then raises Changed with the value's id (Value1 2 ... Value6 7).
//
// Thread safety: the texts are read and written under the lock, the values are atomics; Changed is raised
// with no lock held.
class NumericSettings {
 public:
  // The editable entry's name: the second of the host entries' known hosts (tcp, tls, ws, wss), the TLS kind.
  static constexpr std::string_view kEditableName = netclient::ConnectionKinds::kName4;
  // The JSON keys, which are also the row's column names (index = tag).
  static constexpr std::array<std::string_view, 8> kColumns{
      SettingsRowNames::kKeyColumn, SettingsRowNames::kCaptionColumn, "Number1", "Number2", "Number3", "Number4",
      "Number5", "Number6"};

  foundation::Event<int32_t> Changed;

  NumericSettings() = default;
  NumericSettings(std::string caption, int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                  int32_t value5, int32_t value6, std::string name);
  NumericSettings(const NumericSettings&) = delete;
  NumericSettings& operator=(const NumericSettings&) = delete;

  // Name and Caption stored directly, the six values through their setters (so only the editable entry
  // keeps them). A member of the wrong kind throws JsonSettingsException.
  static std::shared_ptr<NumericSettings> FromJson(const Json& object);
  Json ToJson() const;
  // A copy of the values with a lock of its own and no handlers.
  std::shared_ptr<NumericSettings> Clone() const;
  void RaiseChanged(int32_t id);

  std::string Name() const;
  void SetName(std::string value);
  std::string Caption() const;
  void SetCaption(std::string value);
  // index 1 to 6.
  int32_t Value(int index) const { return values_.at(index - 1).load(); }
  void SetValue(int index, int32_t value);

  int32_t Value1() const { return Value(1); }
  int32_t Value2() const { return Value(2); }
  int32_t Value3() const { return Value(3); }
  int32_t Value4() const { return Value(4); }
  int32_t Value5() const { return Value(5); }
  int32_t Value6() const { return Value(6); }
  void SetValue1(int32_t v) { SetValue(1, v); }
  void SetValue2(int32_t v) { SetValue(2, v); }
  void SetValue3(int32_t v) { SetValue(3, v); }
  void SetValue4(int32_t v) { SetValue(4, v); }
  void SetValue5(int32_t v) { SetValue(5, v); }
  void SetValue6(int32_t v) { SetValue(6, v); }

 private:
  mutable foundation::ReentrantLock lock_;
  std::string name_;     // guarded by lock_
  std::string caption_;  // guarded by lock_
  std::array<std::atomic<int32_t>, 6> values_{};
};

}  // namespace tarvex::settings
