// Byte buffers for keys, hashes and passwords: every block they free is wiped first, so neither a
// reallocation nor the end of a scope leaves a copy of the secret behind in the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <openssl/crypto.h>

namespace tarvex::transport {

template <class T>
struct CleansingAllocator {
  using value_type = T;

  CleansingAllocator() noexcept = default;
  template <class U>
  CleansingAllocator(const CleansingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  template <class U>
  bool operator==(const CleansingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecureBytes = std::vector<uint8_t, CleansingAllocator<uint8_t>>;

inline SecureBytes ToSecure(std::span<const uint8_t> bytes) {
  return SecureBytes(bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> ToPlain(std::span<const uint8_t> bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Wipes a fixed buffer (a std::array or a stack block) when the scope ends.
class ScopedCleanse {
 public:
  explicit ScopedCleanse(std::span<uint8_t> bytes) : bytes_(bytes) {}
  ~ScopedCleanse() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  ScopedCleanse(const ScopedCleanse&) = delete;
  ScopedCleanse& operator=(const ScopedCleanse&) = delete;

 private:
  std::span<uint8_t> bytes_;
};

}  // namespace tarvex::transport
