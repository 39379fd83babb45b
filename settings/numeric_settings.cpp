/*
 * Holds a named set of six integers, converts it to and from JSON and announces value changes.
 * SetValue is the guarded path, which checks the name first; the constructor writes the slots
 * directly.
 */
#include "settings/numeric_settings.h"

#include "foundation/shared/reentrant_lock_guard.h"
#include "settings/json_settings_helpers.h"

namespace tarvex::settings {

using foundation::ReentrantLockGuard;
using H = JsonSettingsHelpers;

NumericSettings::NumericSettings(std::string caption, int32_t value1, int32_t value2, int32_t value3,
                                 int32_t value4, int32_t value5, int32_t value6, std::string name)
    : name_(std::move(name)), caption_(std::move(caption)) {
  const int32_t values[6] = {value1, value2, value3, value4, value5, value6};
  // Bypasses SetValue, so an entry of any name keeps the values given here. Clone relies on this.
  for (int i = 0; i < 6; ++i) values_[i].store(values[i]);
}

std::shared_ptr<NumericSettings> NumericSettings::FromJson(const Json& object) {
  auto entry = std::make_shared<NumericSettings>();
  // The name must be set before the values, because SetValue compares it with kEditableName.
  entry->name_ = H::GetString(object, kColumns[0], entry->name_);
  entry->caption_ = H::GetString(object, kColumns[1], entry->caption_);
  // Columns 0 and 1 are the texts, so value 1 is read from kColumns[2].
  for (int i = 1; i <= 6; ++i) entry->SetValue(i, H::GetInt32(object, kColumns[i + 1], entry->Value(i)));
  return entry;
}

Json NumericSettings::ToJson() const {
  Json object = Json::object();
  H::PutString(object, kColumns[0], Name());
  H::PutString(object, kColumns[1], Caption());
  for (int i = 1; i <= 6; ++i) H::PutInt32(object, kColumns[i + 1], Value(i));
  return object;
}

std::shared_ptr<NumericSettings> NumericSettings::Clone() const {
  // SetValue stores under this lock too, so the copy's texts and values belong to one moment.
  ReentrantLockGuard guard(lock_, true);
  return std::make_shared<NumericSettings>(caption_, Value(1), Value(2), Value(3), Value(4), Value(5), Value(6),
                                           name_);
}

void NumericSettings::RaiseChanged(int32_t id) {
  Changed.Raise(id);
}

std::string NumericSettings::Name() const {
  ReentrantLockGuard guard(lock_, true);
  return name_;
}

void NumericSettings::SetName(std::string value) {
  ReentrantLockGuard guard(lock_, true);
  name_ = std::move(value);
}

std::string NumericSettings::Caption() const {
  ReentrantLockGuard guard(lock_, true);
  return caption_;
}

void NumericSettings::SetCaption(std::string value) {
  ReentrantLockGuard guard(lock_, true);
  caption_ = std::move(value);
}

void NumericSettings::SetValue(int index, int32_t value) {
  // An index outside 1 to 6 throws std::out_of_range before the lock is taken.
  auto& slot = values_.at(index - 1);
  {
    ReentrantLockGuard guard(lock_, true);
    // Storing an equal value returns here, so Changed is not raised for it.
    if (name_ != kEditableName || slot.load() == value) return;
    slot.store(value);
  }
  RaiseChanged(index + 1);
}

}  // namespace tarvex::settings
