#pragma once

#include <string>

namespace tarvex::platform {

enum class DeviceKind { Phone, Tablet };

// The device facts the pages choose by: the platform's identity and the device's kind.
class DeviceInformation {
 public:
  virtual ~DeviceInformation() = default;
  virtual std::string PlatformIdentity() const = 0;
  virtual DeviceKind Kind() const = 0;
};

// This system's own answer: a Linux desktop that lays its pages out as on a phone.
class LinuxDeviceInformation final : public DeviceInformation {
 public:
  static constexpr const char* kPlatformIdentity = "Linux";
  std::string PlatformIdentity() const override { return kPlatformIdentity; }
  DeviceKind Kind() const override { return DeviceKind::Phone; }
};

}  // namespace tarvex::platform
