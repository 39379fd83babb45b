#pragma once

#include "foundation/platform/version.h"
#include "platform/ui/device_information.h"

namespace tarvex::app {

// How the start page starts a broadcast: not at all from the app (the platform check fails), through the
// launcher on its share button, or outside the app with a notice in the button's place.
enum class StartMode { Unsupported, Picker, Manual };

// The platform predicates the app's pages choose by.
struct PlatformCheck {
  // The platform the app runs its pages for.
  static constexpr const char* kPlatformIdentity = platform::LinuxDeviceInformation::kPlatformIdentity;
  // Platform versions from this one on start through the launcher; older ones start outside the app.
  static constexpr int32_t kPickerMajor = 3;
  static constexpr int32_t kPickerMinor = 0;

  static bool Holds(const platform::DeviceInformation& device);
  static StartMode ModeFor(const platform::DeviceInformation& device, const foundation::Version& version);
  // The host mode App hands the shared store: 2 when the check holds, else 3.
  static int32_t HostMode(const platform::DeviceInformation& device) { return Holds(device) ? 2 : 3; }
  // The quality preset: 1 unless the device is a tablet.
  static int32_t QualityPreset(const platform::DeviceInformation& device) {
    return device.Kind() == platform::DeviceKind::Tablet ? 0 : 1;
  }
};

}  // namespace tarvex::app
