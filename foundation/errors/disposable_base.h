#pragma once

#include <atomic>

namespace tarvex::foundation {

// Base of the objects that own resources. Dispose releases them once, explicitly; later calls do nothing.
// An object destroyed without Dispose releases what it owns directly from its destructor: the most-derived
// class calls ReleaseOnDestruction() there (a base destructor cannot reach the derived release). Members that
// are themselves RAII types need nothing of this.
class DisposableBase {
 public:
  DisposableBase() = default;
  DisposableBase(const DisposableBase&) = delete;
  DisposableBase& operator=(const DisposableBase&) = delete;
  virtual ~DisposableBase() = default;

  // Runs Release(true) on the first call from any thread; every later call returns at once. A failure of
  // Release propagates, and the object still counts as disposed.
  void Dispose();
  bool IsDisposed() const noexcept { return released_.load(std::memory_order_acquire); }

 protected:
  // The clean-up. With disposing false it runs from a destructor: release only what this object owns
  // directly and touch no other object.
  virtual void Release(bool disposing) {}

  // For the most-derived destructor: runs Release(false) unless Dispose already ran. Never throws.
  void ReleaseOnDestruction() noexcept;

 private:
  std::atomic<bool> released_{false};
};

}  // namespace tarvex::foundation
