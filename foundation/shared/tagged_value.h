#pragma once

#include <cstdint>
#include <memory>

namespace tarvex::foundation {

// A value with a kind; the kind starts at 4.
class TaggedValue {
 public:
  explicit TaggedValue(std::shared_ptr<void> value) : value_(std::move(value)) {}
  const std::shared_ptr<void>& Value() const { return value_; }
  void SetValue(std::shared_ptr<void> value) { value_ = std::move(value); }
  int32_t Kind() const { return kind_; }
  void SetKind(int32_t kind) { kind_ = kind; }

 private:
  std::shared_ptr<void> value_;
  int32_t kind_ = 4;
};

}  // namespace tarvex::foundation
