#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/common/event.h"
#include "foundation/config/guid.h"
#include "foundation/logging/log_source.h"
#include "foundation/shared/reentrant_lock.h"

namespace tarvex::messaging {
class ProviderRegistry;
}

namespace tarvex::settings {

// The host values that the session server sets and the status and extended settings rows report: eleven
// texts, three numbers and a flag that raise change ids, a plain mode number and the GUID that the mode
// selects. A setter with a change id compares and stores under the object's lock, releases it and raises
// Changed with the id; an equal value raises nothing. Texts compare as exact text, and a missing text
// (nullopt) differs from the empty one.
//
// Thread safety: texts and the GUID are read and written under the lock; numbers, the flag and Mode are
// atomics; Changed is raised with no lock held.
class ExtendedSettings {
 public:
  // The initial value of Text01 and Text10 and the answer of GuidText for the empty GUID.
  static constexpr std::string_view kDefaultText = "";
  // The GUIDs that ApplyMode selects: A for modes 2 and 5, B for 3, C for 6.
  static constexpr std::string_view kGuidTextA = "6f1c2a4e-3b7d-4e59-9a0c-1d2e3f405162";
  static constexpr std::string_view kGuidTextB = "a3d5e7f9-1b2c-4d6e-8f90-a1b2c3d4e5f6";
  static constexpr std::string_view kGuidTextC = "0e9d8c7b-6a59-4483-b2a1-f0e1d2c3b4a5";
  // GuidText is this prefix, the GUID's standard form and the suffix (the controller's identity suffix).
  static constexpr std::string_view kGuidPrefix = "mode:{";
  static constexpr std::string_view kGuidSuffix = "}";

  foundation::Event<int32_t> Changed;

  ExtendedSettings();
  ExtendedSettings(const ExtendedSettings&) = delete;
  ExtendedSettings& operator=(const ExtendedSettings&) = delete;

  // The process-wide object, made on first use (safe when first uses race).
  static std::shared_ptr<ExtendedSettings> Instance();
  static void ResetInstance();
  // Registers the extended settings row store (ExtendedSettingsProvider) in the registry.
  static void RegisterProvider(messaging::ProviderRegistry& registry);
  // The platform number of the current platform provider (SettingsPlatformFacts::Number), read each call.
  static int32_t PlatformNumber();

  void RaiseChanged(int32_t id);

  using Text = std::optional<std::string>;
  Text Text01() const;
  void SetText01(Text value);  // 1
  Text Text10() const;
  void SetText10(Text value);  // 10
  Text Text02() const;
  void SetText02(Text value);  // 2
  Text Text03() const;
  void SetText03(Text value);  // 3
  Text Text04() const;
  void SetText04(Text value);  // 4
  Text Text21() const;
  void SetText21(Text value);  // 21
  Text Text22() const;
  void SetText22(Text value);  // 22
  Text Text23() const;
  void SetText23(Text value);  // 23
  Text Text25() const;
  void SetText25(Text value);  // 25
  Text Text26() const;
  void SetText26(Text value);  // 26
  Text Text27() const;
  void SetText27(Text value);  // 27
  int32_t Number01() const { return number01_.load(); }
  void SetNumber01(int32_t value);  // 1
  int32_t Number05() const { return number05_.load(); }
  void SetNumber05(int32_t value);  // 5
  int32_t Number28() const { return number28_.load(); }
  void SetNumber28(int32_t value);  // 28
  bool Flag24() const { return flag24_.load(); }
  void SetFlag24(bool value);  // 24

  int32_t Mode() const { return mode_.load(); }
  void SetMode(int32_t value) { mode_.store(value); }
  // Mode 0: the empty GUID; 2 and 5: A; 3: B; 6: C; any other mode logs a line and keeps the GUID.
  void ApplyMode();
  void ClearGuid();
  foundation::Guid SelectedGuid() const;
  // kDefaultText for the empty GUID, else prefix + standard form + suffix.
  std::string GuidText() const;

 private:
  void SetText(Text& field, Text value, int32_t id);
  template <class T>
  void SetScalar(std::atomic<T>& field, T value, int32_t id);

  mutable foundation::ReentrantLock lock_;
  Text text01_{std::string(kDefaultText)};  // guarded by lock_ (and every text below)
  Text text10_{std::string(kDefaultText)};
  Text text02_, text03_, text04_, text21_, text22_, text23_, text25_, text26_, text27_;
  std::atomic<int32_t> number01_{2};
  std::atomic<int32_t> number05_{3};
  std::atomic<int32_t> number28_{0};
  std::atomic<int32_t> mode_{0};
  foundation::Guid selectedGuid_;  // guarded by lock_
  std::atomic<bool> flag24_{false};
  foundation::LogSource log_;
};

}  // namespace tarvex::settings
