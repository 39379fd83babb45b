/*
 * Holds the process-wide values behind the extended settings rows and tells listeners which one
 * changed. The text and scalar setters share one path: compare and store under lock_, leave the
 * scope, then raise Changed. The mode works in two steps, since SetMode only stores the number and
 * the GUID follows when ApplyMode is called. GuidText then formats whatever GUID is selected.
 */
#include "settings/extended_settings.h"

#include <mutex>

#include "foundation/shared/reentrant_lock_guard.h"
#include "settings/settings_log.h"
#include "settings/settings_row_names.h"

namespace tarvex::settings {

using foundation::ReentrantLockGuard;

namespace {

std::mutex gInstanceMutex;
std::shared_ptr<ExtendedSettings> gInstance;  // guarded by gInstanceMutex

}  // namespace

ExtendedSettings::ExtendedSettings() : log_(foundation::LogSource::For(SettingsLog::Component(), this)) {}

std::shared_ptr<ExtendedSettings> ExtendedSettings::Instance() {
  std::lock_guard lock(gInstanceMutex);
  if (!gInstance) gInstance = std::make_shared<ExtendedSettings>();
  return gInstance;
}

void ExtendedSettings::ResetInstance() {
  // Declared before the lock so that it is destroyed after it: if this was the last reference, the
  // old object's destructor runs with gInstanceMutex already released.
  std::shared_ptr<ExtendedSettings> old;
  std::lock_guard lock(gInstanceMutex);
  old = std::move(gInstance);
}

int32_t ExtendedSettings::PlatformNumber() {
  return SettingsPlatformFacts::Number(*foundation::PlatformInfo::Current());
}

void ExtendedSettings::RaiseChanged(int32_t id) {
  Changed.Raise(id);
}

void ExtendedSettings::SetText(Text& field, Text value, int32_t id) {
  {
    ReentrantLockGuard guard(lock_, true);
    if (field == value) return;
    field = std::move(value);
  }
  // Raised outside the scope above, so a handler may call back into this object or wait for
  // another thread that needs lock_.
  RaiseChanged(id);
}

template <class T>
void ExtendedSettings::SetScalar(std::atomic<T>& field, T value, int32_t id) {
  {
    ReentrantLockGuard guard(lock_, true);
    // Readers load the atomic without the lock; the lock is for the setters, making compare and
    // store one step among them. Two threads setting the same new value therefore raise one event,
    // not two.
    if (field.load() == value) return;
    field.store(value);
  }
  RaiseChanged(id);
}

// Generates a getter that returns a copy made under the lock, and a setter that passes its change
// id to SetText.
#define TARVEX_EXTENDED_TEXT(Name, field, id)             \
  ExtendedSettings::Text ExtendedSettings::Name() const {  \
    ReentrantLockGuard guard(lock_, true);                 \
    return field;                                          \
  }                                                        \
  void ExtendedSettings::Set##Name(Text value) { SetText(field, std::move(value), id); }

TARVEX_EXTENDED_TEXT(Text01, text01_, 1)
TARVEX_EXTENDED_TEXT(Text10, text10_, 10)
TARVEX_EXTENDED_TEXT(Text02, text02_, 2)
TARVEX_EXTENDED_TEXT(Text03, text03_, 3)
TARVEX_EXTENDED_TEXT(Text04, text04_, 4)
TARVEX_EXTENDED_TEXT(Text21, text21_, 21)
TARVEX_EXTENDED_TEXT(Text22, text22_, 22)
TARVEX_EXTENDED_TEXT(Text23, text23_, 23)
TARVEX_EXTENDED_TEXT(Text25, text25_, 25)
TARVEX_EXTENDED_TEXT(Text26, text26_, 26)
TARVEX_EXTENDED_TEXT(Text27, text27_, 27)
#undef TARVEX_EXTENDED_TEXT

void ExtendedSettings::SetNumber01(int32_t value) { SetScalar(number01_, value, 1); }
void ExtendedSettings::SetNumber05(int32_t value) { SetScalar(number05_, value, 5); }
void ExtendedSettings::SetNumber28(int32_t value) { SetScalar(number28_, value, 28); }
void ExtendedSettings::SetFlag24(bool value) { SetScalar(flag24_, value, 24); }

void ExtendedSettings::ApplyMode() {
  // Read once, so the case taken and the number in the warning agree even if SetMode runs
  // meanwhile.
  const int32_t mode = mode_.load();
  std::string_view text;
  switch (mode) {
    case 0:
      ClearGuid();
      return;
    case 2:
    case 5:
      text = kGuidTextA;
      break;
    case 3:
      text = kGuidTextB;
      break;
    case 6:
      text = kGuidTextC;
      break;
    default:
      // Returning here keeps the earlier GUID: after mode 6, applying mode 4 still leaves C
      // selected.
      log_.Warning("no identity for mode {0}; the selected one stays", mode);
      return;
  }
  const foundation::Guid guid = foundation::Guid::Parse(text);
  ReentrantLockGuard guard(lock_, true);
  selectedGuid_ = guid;
}

void ExtendedSettings::ClearGuid() {
  ReentrantLockGuard guard(lock_, true);
  selectedGuid_ = foundation::Guid{};
}

foundation::Guid ExtendedSettings::SelectedGuid() const {
  ReentrantLockGuard guard(lock_, true);
  return selectedGuid_;
}

std::string ExtendedSettings::GuidText() const {
  // Takes a copy under the lock, so the comparison and the formatting see the same GUID and run
  // unlocked.
  const foundation::Guid guid = SelectedGuid();
  if (guid == foundation::Guid{}) return std::string(kDefaultText);
  return std::string(kGuidPrefix) + guid.ToString() + std::string(kGuidSuffix);
}

}  // namespace tarvex::settings
