#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarvex::foundation {

// Owns one byte array. It always holds its own copy: building it from bytes never shares the caller's array.
class BinaryBlob {
 public:
  BinaryBlob() = default;
  explicit BinaryBlob(std::span<const uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {}

  const std::vector<uint8_t>& Data() const noexcept { return data_; }

  bool operator==(const BinaryBlob&) const = default;

 private:
  std::vector<uint8_t> data_;
};

}  // namespace tarvex::foundation
