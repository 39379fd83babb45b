#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/common/event.h"
#include "foundation/shared/reentrant_lock.h"

namespace tarvex::settings {

// One view of the host under a text key. The notifying setters (ViewText 14, Enabled 2, ViewValue 6)
// compare and store under the entry's lock, release it, then raise Changed; an equal value raises nothing.
//
// Thread safety: texts are read and written under the lock, numbers and the flag are atomics; Changed is
// raised on the setter's thread with no lock held.
class ViewSettings {
 public:
  static constexpr int32_t kViewTextId = 14;
  static constexpr int32_t kEnabledId = 2;
  static constexpr int32_t kViewValueId = 6;

  // The key of the view that the presets create, and the view text the view presets give it.
  static constexpr std::string_view kDefaultViewKey = "Main";
  static constexpr std::string_view kDefaultViewText = "Screen";

  // Where DerivedNumber comes from: a number for a view key, supplied by the layer that knows the views'
  // state. Until one is installed every key gives 0.
  using DerivedNumberSource = std::function<int32_t(std::string_view key)>;
  static void SetDerivedNumberSource(DerivedNumberSource source);

  foundation::Event<int32_t> Changed;

  explicit ViewSettings(std::string key);
  ViewSettings(const ViewSettings&) = delete;
  ViewSettings& operator=(const ViewSettings&) = delete;

  // A copy of every value with a lock of its own and no handlers: a copy never reports into the source's
  // subscribers, and locking it never blocks the source.
  std::unique_ptr<ViewSettings> Clone() const;

  void RaiseChanged(int32_t id);

  const std::string& Key() const { return key_; }
  std::string ExtraText() const;
  std::string SourceText() const;
  void SetSourceText(std::string value);
  std::string SecondText() const;
  void SetSecondText(std::string value);
  std::string ThirdText() const;
  void SetThirdText(std::string value);
  std::string ViewText() const;
  void SetViewText(std::string value);
  bool Enabled() const { return enabled_.load(); }
  void SetEnabled(bool value);
  int32_t FirstNumber() const { return firstNumber_.load(); }
  int32_t ViewValue() const { return viewValue_.load(); }
  void SetViewValue(int32_t value);
  // Asks the installed source for the key's number, keeps it and answers it.
  int32_t DerivedNumber();
  int32_t SecondNumber() const { return secondNumber_.load(); }
  void SetSecondNumber(int32_t value) { secondNumber_.store(value); }
  int32_t ThirdNumber() const { return thirdNumber_.load(); }
  void SetThirdNumber(int32_t value) { thirdNumber_.store(value); }

 private:
  mutable foundation::ReentrantLock lock_;
  const std::string key_;
  std::string extraText_;   // guarded by lock_
  std::string sourceText_;  // guarded by lock_
  std::string secondText_;  // guarded by lock_
  std::string thirdText_;   // guarded by lock_
  std::string viewText_;    // guarded by lock_
  std::atomic<bool> enabled_{true};
  std::atomic<int32_t> firstNumber_{0};
  std::atomic<int32_t> viewValue_{0};
  std::atomic<int32_t> derivedNumber_{0};
  std::atomic<int32_t> secondNumber_{-1};
  std::atomic<int32_t> thirdNumber_{0};
};

}  // namespace tarvex::settings
