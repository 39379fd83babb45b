#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvex::foundation {

// A text and a number, set together and cleared together.
class NamedNumber {
 public:
  NamedNumber() = default;
  NamedNumber(std::optional<std::string> text, int32_t number) : text_(std::move(text)), number_(number) {}

  const std::optional<std::string>& Text() const { return text_; }
  int32_t Number() const { return number_; }

  // No text and the number 0.
  void Clear() {
    text_.reset();
    number_ = 0;
  }

 private:
  std::optional<std::string> text_;
  int32_t number_ = 0;
};

}  // namespace tarvex::foundation
