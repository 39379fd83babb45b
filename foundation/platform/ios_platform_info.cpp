/*
 * Answers platform questions from a SystemFacts value captured at construction, so names and
 * version stay the same for the object's lifetime. The processor count is the exception: it is
 * asked of the system on each call. Both version texts run through ParseOsVersion, and Install
 * puts a freshly read instance in the process-wide slot of PlatformInfo.
 */
#include "foundation/platform/ios_platform_info.h"

#include <sched.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/common/text_trim.h"
#include "foundation/logging/log_sink.h"

namespace tarvex::foundation {

IosPlatformInfo::IosPlatformInfo() : IosPlatformInfo(platform::SystemFacts::Read()) {}

IosPlatformInfo::IosPlatformInfo(platform::SystemFacts facts) : facts_(std::move(facts)) {}

void IosPlatformInfo::Install() {
  PlatformInfo::SetCurrent(std::make_shared<IosPlatformInfo>());
}

Version IosPlatformInfo::ParseOsVersion(std::optional<std::string_view> platformString) {
  if (!platformString) throw std::invalid_argument("no OS version string");
  std::string_view text = *platformString;
  // "Linux 17.2 (Debian)" becomes " 17.2 (Debian)", then " 17.2 ", and the trim leaves "17.2".
  // Trimming last removes the blanks both cuts leave behind.
  if (text.substr(0, kLeadingWord.size()) == kLeadingWord) text.remove_prefix(kLeadingWord.size());
  if (const size_t paren = text.find('('); paren != std::string_view::npos) text = text.substr(0, paren);
  text = TrimText(text);

  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dot = text.find('.');
    // At least one part is always pushed, and empty ones are kept: "17..1" gives three parts, the
    // middle one failing in ParsePart.
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  Version version;
  // Parts are parsed only for these counts, so an empty text, being one part, gives 10.0.0 and
  // doesn't throw.
  if (parts.size() == 2 || parts.size() == 3) {
    version.major = Version::ParsePart(parts[0]);
    version.minor = Version::ParsePart(parts[1]);
    version.build = parts.size() == 3 ? Version::ParsePart(parts[2]) : 0;
  } else {
    version.major = 10;
    version.minor = 0;
    version.build = 0;
  }
  return version;
}

std::string IosPlatformInfo::OsDescription() const {
  return std::string(kDescriptionPrefix) + OsVersionText();
}

std::string IosPlatformInfo::OsVersionText() const {
  return ParseOsVersion(facts_.OsVersionString()).ToString(3);
}

std::string IosPlatformInfo::OsName() const {
  return facts_.osPrettyName;
}
std::string IosPlatformInfo::MachineName() const {
  return facts_.nodeName;
}
std::string IosPlatformInfo::HardwareModel() const {
  return facts_.machine;
}
int32_t IosPlatformInfo::PlatformCode() const {
  return kPlatformCode;
}

uint16_t IosPlatformInfo::ProcessorArchitecture() const {
  const std::string& m = facts_.machine;
  if (m == "x86_64" || m == "amd64") return 9;
  // Must come before the "arm" prefix test, which would also match "arm64".
  if (m == "aarch64" || m == "arm64") return 12;
  // Matches i386 to i686 alike, as the second character is left open.
  if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") return 0;
  if (m.rfind("arm", 0) == 0) return 5;
  return 0xFFFF;
}

int32_t IosPlatformInfo::ProcessorCount() const {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts just the processors this process may run on. The call can fail, for
  // instance when the kernel's mask is larger than cpu_set_t.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 for unknown; callers still get at least 1.
  return count == 0 ? 1 : static_cast<int32_t>(count);
}

bool IosPlatformInfo::Is64BitOperatingSystem() const {
  const std::string& m = facts_.machine;
  // s390x is 64-bit without having "64" in its name.
  return m.find("64") != std::string::npos || m == "s390x";
}

void IosPlatformInfo::GetSizes(int32_t& first, int32_t& second, int32_t& third) const {
  first = 1024;
  second = 2048;
  third = 1024;
}

void IosPlatformInfo::Unsupported() const {
  throw NotImplementedError("This platform does not support the requested operation.");
}

}  // namespace tarvex::foundation
