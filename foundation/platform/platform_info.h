#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::foundation {

// The replaceable provider of platform facts, reached as PlatformInfo::Current(). The base provider answers
// nothing: every member raises NotImplementedError (foundation/logging/log_sink.h) until a platform provider
// is installed. Members may be called from any thread.
class PlatformInfo {
 public:
  virtual ~PlatformInfo() = default;

  // The current provider: a base PlatformInfo until start-up installs a platform provider.
  static std::shared_ptr<PlatformInfo> Current();
  static void SetCurrent(std::shared_ptr<PlatformInfo> provider);

  // A text describing the operating system and its version.
  virtual std::string OsDescription() const;
  // The operating-system version as major.minor.build.
  virtual std::string OsVersionText() const;
  // The operating system's display name.
  virtual std::string OsName() const;
  // The device's network name.
  virtual std::string MachineName() const;
  // The device's hardware model or architecture name.
  virtual std::string HardwareModel() const;
  // The platform's identifying code.
  virtual int32_t PlatformCode() const;
  // The processor architecture in the usual 16-bit numbering: 0 x86, 5 ARM, 9 x64, 12 ARM64, 0xFFFF unknown.
  virtual uint16_t ProcessorArchitecture() const;
  // The number of processors available to the process.
  virtual int32_t ProcessorCount() const;
  // Whether the operating system is 64-bit.
  virtual bool Is64BitOperatingSystem() const;
  // Three sizes the platform reports, in this order.
  virtual void GetSizes(int32_t& first, int32_t& second, int32_t& third) const;
  // A member no platform supports.
  virtual void Unsupported() const;

  // True when both texts are missing; false when one is; else compared ignoring case (ASCII letters).
  static bool TextEquals(std::optional<std::string_view> a, std::optional<std::string_view> b);
  // A hash that agrees with TextEquals.
  static size_t TextHash(std::optional<std::string_view> text);
  // Replaces every occurrence of search, matched literally and ignoring case (ASCII letters), by replacement,
  // taken literally. Throws std::invalid_argument for an empty search text.
  static std::string ReplaceIgnoringCase(std::string_view text, std::string_view search,
                                         std::string_view replacement);
};

// The comparer form of PlatformInfo::TextEquals and TextHash, for unordered containers of texts.
struct PlatformTextEqual {
  bool operator()(std::string_view a, std::string_view b) const { return PlatformInfo::TextEquals(a, b); }
};
struct PlatformTextHash {
  size_t operator()(std::string_view text) const { return PlatformInfo::TextHash(text); }
};

}  // namespace tarvex::foundation
