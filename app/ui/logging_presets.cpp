/*
 * Holds the preset table and searches it from the front, by exact name or by mask, for the page
 * that keeps its preset picker and category switches in step.
 */
#include "app/ui/logging_presets.h"

#include "foundation/logging/log.h"

namespace tarvex::app {

LoggingPresets::LoggingPresets()
    : entries_{{std::string(*foundation::Log::LevelName(0)), 0},
               {"Host", 0x240200},
               {"Messages", 0x378600},
               {"Connection", 0x420B700},
               {"Protocol", 0xC20FF00},
               {"Detailed", 0xC37FF00},
               {"Custom", 0}} {}

// The custom name also yields a mask, 0, so a caller must handle that preset before applying the
// result.
std::optional<int64_t> LoggingPresets::MaskOf(std::string_view name) const {
  for (const auto& preset : entries_) {
    if (preset.Name == name) return preset.Mask;
  }
  return std::nullopt;
}

size_t LoggingPresets::IndexForMask(int64_t mask) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i != kCustom && entries_[i].Mask == mask) return i;
  }
  return kCustom;
}

}  // namespace tarvex::app
