/*
 * Holds the values of one view and reports changes of three of them. Texts are copied in and out
 * under the entry's lock, while the notifying setters compare and store under it and raise Changed
 * afterwards. DerivedNumber is the exception to plain storage: it asks a process-wide source,
 * guarded by a separate mutex, and keeps the answer.
 */
#include "settings/view_settings.h"

#include <mutex>

#include "foundation/shared/reentrant_lock_guard.h"

namespace tarvex::settings {

using foundation::ReentrantLockGuard;

namespace {

std::mutex gSourceMutex;
ViewSettings::DerivedNumberSource gSource;  // guarded by gSourceMutex

}  // namespace

void ViewSettings::SetDerivedNumberSource(DerivedNumberSource source) {
  std::lock_guard lock(gSourceMutex);
  gSource = std::move(source);
}

ViewSettings::ViewSettings(std::string key) : key_(std::move(key)) {}

std::unique_ptr<ViewSettings> ViewSettings::Clone() const {
  auto copy = std::make_unique<ViewSettings>(key_);
  // Only the source needs locking: no other thread can see the copy yet, and key_ is const.
  // Holding the lock throughout keeps the texts consistent with each other.
  ReentrantLockGuard guard(lock_, true);
  copy->extraText_ = extraText_;
  copy->sourceText_ = sourceText_;
  copy->secondText_ = secondText_;
  copy->thirdText_ = thirdText_;
  copy->viewText_ = viewText_;
  copy->enabled_.store(enabled_.load());
  copy->firstNumber_.store(firstNumber_.load());
  copy->viewValue_.store(viewValue_.load());
  copy->derivedNumber_.store(derivedNumber_.load());
  copy->secondNumber_.store(secondNumber_.load());
  copy->thirdNumber_.store(thirdNumber_.load());
  return copy;
}

void ViewSettings::RaiseChanged(int32_t id) {
  Changed.Raise(id);
}

std::string ViewSettings::ExtraText() const {
  ReentrantLockGuard guard(lock_, true);
  return extraText_;
}

std::string ViewSettings::SourceText() const {
  ReentrantLockGuard guard(lock_, true);
  return sourceText_;
}

void ViewSettings::SetSourceText(std::string value) {
  ReentrantLockGuard guard(lock_, true);
  sourceText_ = std::move(value);
}

std::string ViewSettings::SecondText() const {
  ReentrantLockGuard guard(lock_, true);
  return secondText_;
}

void ViewSettings::SetSecondText(std::string value) {
  ReentrantLockGuard guard(lock_, true);
  secondText_ = std::move(value);
}

std::string ViewSettings::ThirdText() const {
  ReentrantLockGuard guard(lock_, true);
  return thirdText_;
}

void ViewSettings::SetThirdText(std::string value) {
  ReentrantLockGuard guard(lock_, true);
  thirdText_ = std::move(value);
}

std::string ViewSettings::ViewText() const {
  ReentrantLockGuard guard(lock_, true);
  return viewText_;
}

void ViewSettings::SetViewText(std::string value) {
  {
    ReentrantLockGuard guard(lock_, true);
    // Leaves before RaiseChanged, so setting the same text twice notifies once.
    if (viewText_ == value) return;
    viewText_ = std::move(value);
  }
  // The inner block has released the lock by now, so a handler on another thread's lock cannot
  // deadlock against this entry.
  RaiseChanged(kViewTextId);
}

void ViewSettings::SetEnabled(bool value) {
  {
    // The flag is atomic, but the lock makes compare and store one step: if two threads both set
    // false on an enabled entry, just one of them raises 2.
    ReentrantLockGuard guard(lock_, true);
    if (enabled_.load() == value) return;
    enabled_.store(value);
  }
  RaiseChanged(kEnabledId);
}

void ViewSettings::SetViewValue(int32_t value) {
  {
    ReentrantLockGuard guard(lock_, true);
    if (viewValue_.load() == value) return;
    viewValue_.store(value);
  }
  RaiseChanged(kViewValueId);
}

int32_t ViewSettings::DerivedNumber() {
  DerivedNumberSource source;
  {
    std::lock_guard lock(gSourceMutex);
    // Works on a copy so that gSourceMutex is not held while the source runs; a replacement
    // installed meanwhile takes effect from the next call.
    source = gSource;
  }
  ReentrantLockGuard guard(lock_, true);
  // The source runs with this entry's lock held. The test for an empty function is needed because
  // calling one throws std::bad_function_call.
  derivedNumber_.store(source ? source(key_) : 0);
  return derivedNumber_.load();
}

}  // namespace tarvex::settings
