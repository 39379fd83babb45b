#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tarvex::settings {

// The process-wide 32-bit word that the first preset of the process decides (its preset word), with the
// fixed answers that the information rows show beside it. The check and the store of TrySetValue are one
// atomic step, so two presets racing in the first use still leave exactly one word.
class HostInfoHolder {
 public:
  static constexpr char16_t kValueCode = u'C';
  // The fixed answers of the information rows.
  static constexpr bool kTrueAnswer = true;
  static constexpr bool kFalseAnswer = false;
  static constexpr std::string_view kDefaultTextAnswer = "";
  static constexpr int32_t kMinusOneAnswer = -1;
  static constexpr int32_t kZeroAnswer = 0;

  // Made on first use; safe when first uses race.
  static HostInfoHolder& Instance();

  int32_t Value() const { return value_.load(); }
  // With the code 'C' and the value still 0: stores the value and answers true. Otherwise answers false and
  // changes nothing (so storing 0 leaves the holder settable).
  bool TrySetValue(char16_t code, int32_t value);
  // Value for the code 'C', else 0.
  int32_t GetValue(char16_t code) const;

  // For tests: back to 0.
  void ResetForTesting() { value_.store(0); }

 private:
  std::atomic<int32_t> value_{0};
};

}  // namespace tarvex::settings
