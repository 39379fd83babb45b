#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tarvex::platform {

// Facts about the running system from uname and the os-release file.
struct SystemFacts {
  std::string kernelName;     // "Linux"
  std::string nodeName;       // the host name
  std::string kernelRelease;  // "6.1.0-18-amd64"
  std::string machine;        // "x86_64", "aarch64"
  std::string osName;         // os-release NAME, else the kernel name
  std::string osPrettyName;   // os-release PRETTY_NAME, else NAME and VERSION
  std::string osVersionId;    // os-release VERSION_ID, may be empty

  // Reads uname and the first os-release file that exists of the given one and /usr/lib/os-release. Missing
  // or unreadable files leave the os-release fields at their fallbacks; never throws for them.
  static SystemFacts Read(const std::filesystem::path& osReleasePath = "/etc/os-release");

  // The long version string in the platform's usual shape: the kernel name, the numeric release and a
  // note in parentheses, e.g. "Linux 6.1.0 (6.1.0-18-amd64; Debian GNU/Linux 12 (bookworm))". The word
  // after the kernel name is always NumericRelease(kernelRelease).
  std::string OsVersionString() const;

  // The leading major[.minor[.patch]] of a release text, digits and dots only, so that a version parser
  // never meets a non-numeric part: "6.1.0-18-amd64" gives "6.1.0", "5.15" gives "5.15", "4.19.0.1" gives
  // "4.19.0", "6" gives "6", text without a leading digit gives "0".
  static std::string NumericRelease(std::string_view release);

  // KEY=VALUE lines of an os-release file; values may be quoted ('…' or "…" with \" \\ \$ \` escapes);
  // comments and malformed lines are skipped.
  static std::map<std::string, std::string> ParseOsRelease(std::string_view text);
};

}  // namespace tarvex::platform
