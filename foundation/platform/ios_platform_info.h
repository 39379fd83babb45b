#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/platform/platform_info.h"
#include "foundation/platform/version.h"
#include "platform/facts/system_facts.h"

namespace tarvex::foundation {

// The platform provider of this system: answers every PlatformInfo member from the facts of the platform
// layer (uname and os-release). The OS version comes from the layer's long version string, whose numeric
// part is always digits and dots, so the version parser never fails on it.
class IosPlatformInfo : public PlatformInfo {
 public:
  // The word that starts the platform's long version string, removed before parsing.
  static constexpr std::string_view kLeadingWord = "Linux";
  static constexpr std::string_view kDescriptionPrefix = "Linux ";
  static constexpr int32_t kPlatformCode = 0xFD00;

  // Reads the facts once, now.
  IosPlatformInfo();
  explicit IosPlatformInfo(platform::SystemFacts facts);

  // Makes a new IosPlatformInfo the current provider.
  static void Install();

  // Parses the long version string: without the leading word, before the first '(', trimmed, split on
  // every '.': two parts give (a, b, 0), three give (a, b, c), any other count (10, 0, 0). Throws
  // std::invalid_argument for a missing string or a part that is not a number.
  static Version ParseOsVersion(std::optional<std::string_view> platformString);

  // The prefix followed by the version as major.minor.build.
  std::string OsDescription() const override;
  std::string OsVersionText() const override;
  std::string OsName() const override;
  std::string MachineName() const override;
  std::string HardwareModel() const override;
  // 0xFD00.
  int32_t PlatformCode() const override;
  uint16_t ProcessorArchitecture() const override;
  int32_t ProcessorCount() const override;
  bool Is64BitOperatingSystem() const override;
  // 1024, 2048, 1024.
  void GetSizes(int32_t& first, int32_t& second, int32_t& third) const override;
  // Raises NotImplementedError with this provider's own message.
  void Unsupported() const override;

  const platform::SystemFacts& Facts() const { return facts_; }

 private:
  platform::SystemFacts facts_;
};

}  // namespace tarvex::foundation
