/*
 * Picks the start mode by testing the platform identity first, so the version counts only where
 * that test holds.
 */
#include "app/ui/platform_check.h"

#include <tuple>

namespace tarvex::app {

bool PlatformCheck::Holds(const platform::DeviceInformation& device) {
  return device.PlatformIdentity() == kPlatformIdentity;
}

StartMode PlatformCheck::ModeFor(const platform::DeviceInformation& device, const foundation::Version& version) {
  if (!Holds(device)) return StartMode::Unsupported;
  // The major number decides first: 2.9 gives Manual, 3.0 gives Picker.
  return std::tie(version.major, version.minor) >= std::tie(kPickerMajor, kPickerMinor) ? StartMode::Picker
                                                                                        : StartMode::Manual;
}

}  // namespace tarvex::app
