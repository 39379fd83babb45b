#pragma once

#include <any>
#include <cstdint>
#include <utility>

namespace tarvex::netclient {

// A plain holder of one reference and two 32-bit values, kept for the stream channel's owners; nothing in
// the network client creates it.
class ChannelCounters {
 public:
  explicit ChannelCounters(std::any reference = {}) : reference_(std::move(reference)) {}

  const std::any& Reference() const { return reference_; }
  void SetReference(std::any reference) { reference_ = std::move(reference); }
  int32_t First() const { return first_; }
  void SetFirst(int32_t value) { first_ = value; }
  int32_t Second() const { return second_; }
  void SetSecond(int32_t value) { second_ = value; }

 private:
  std::any reference_;
  int32_t first_ = 0;
  int32_t second_ = 0;
};

}  // namespace tarvex::netclient
