#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::app {

// The seven category presets of the logging page, in display and search order: none (named as log level 0),
// five sets of categories, and the custom preset, which stands for any mask no other preset has and
// changes nothing when chosen. Names are looked up exactly.
class LoggingPresets {
 public:
  struct Preset {
    std::string Name;
    int64_t Mask = 0;
  };
  static constexpr size_t kCustom = 6;

  LoggingPresets();

  const std::vector<Preset>& Entries() const { return entries_; }
  const std::string& CustomName() const { return entries_[kCustom].Name; }
  // The mask of the first preset of that name; none for a name no preset has.
  std::optional<int64_t> MaskOf(std::string_view name) const;
  // The index of the first preset other than the custom one whose mask equals `mask`, else the custom one.
  size_t IndexForMask(int64_t mask) const;

 private:
  std::vector<Preset> entries_;
};

}  // namespace tarvex::app
