/*
 * Collects the system's identity from uname and an os-release file and turns it into a version
 * text. Read parses the file into a map, copies the wanted keys and fills gaps from other fields,
 * so a missing file still gives a usable result. OsVersionString works only on the stored fields
 * and reads nothing from the system again.
 */
#include "platform/facts/system_facts.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include "foundation/common/text_trim.h"

namespace tarvex::platform {
namespace {

using foundation::TrimText;

// True means the file could be opened, even if it is empty; on false, text is left as it was.
bool ReadFile(const std::filesystem::path& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  // os-release is a few hundred bytes; the cap keeps a wrong path (a device, a huge file) harmless.
  constexpr std::streamsize kMaxBytes = 64 * 1024;
  std::string buffer(kMaxBytes, '\0');
  file.read(buffer.data(), kMaxBytes);
  // A file shorter than the cap ends the read early, so gcount gives the real length.
  buffer.resize(static_cast<size_t>(file.gcount()));
  text = std::move(buffer);
  return true;
}

}  // namespace

// When a key occurs twice, the later line wins.
std::map<std::string, std::string> SystemFacts::ParseOsRelease(std::string_view text) {
  std::map<std::string, std::string> values;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = TrimText(text.substr(0, end));
    // A last line without a newline is still parsed; the empty rest then ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    const std::string key(TrimText(line.substr(0, equals)));
    std::string_view raw = TrimText(line.substr(equals + 1));
    std::string value;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      const char quote = raw.front();
      bool closed = false;
      for (size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == quote) {
          closed = true;
          break;
        }
        // Escapes count only in double quotes and only before these four characters; \n stays a
        // backslash and an n.
        if (quote == '"' && c == '\\' && i + 1 < raw.size() &&
            std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos) {
          value.push_back(raw[++i]);
        } else {
          value.push_back(c);
        }
      }
      // Text after the closing quote is ignored, but a value whose quote never closes drops the
      // whole line.
      if (!closed) continue;
    } else {
      value = std::string(raw);
    }
    values[key] = std::move(value);
  }
  return values;
}

std::string SystemFacts::NumericRelease(std::string_view release) {
  std::string numeric;
  int groups = 0;
  size_t i = 0;
  while (groups < 3 && i < release.size() && release[i] >= '0' && release[i] <= '9') {
    std::string group;
    while (i < release.size() && release[i] >= '0' && release[i] <= '9') group.push_back(release[i++]);
    // Nine digits always fit a 32-bit version part; a longer group ends the numeric text.
    if (group.size() > 9) break;
    // The dot is written only once a further group is accepted, so "6." gives "6" and
    // "5.1234567890" gives "5".
    if (groups > 0) numeric.push_back('.');
    numeric += group;
    ++groups;
    // Another group only when a dot is followed by a digit.
    if (i + 1 < release.size() && release[i] == '.' && release[i + 1] >= '0' && release[i + 1] <= '9') {
      ++i;
    } else {
      break;
    }
  }
  return numeric.empty() ? "0" : numeric;
}

SystemFacts SystemFacts::Read(const std::filesystem::path& osReleasePath) {
  SystemFacts facts;
  utsname names{};
  if (::uname(&names) == 0) {
    facts.kernelName = names.sysname;
    facts.nodeName = names.nodename;
    facts.kernelRelease = names.release;
    facts.machine = names.machine;
  }
  std::string text;
  // The second file is tried only when the first cannot be opened. If both fail, text stays empty
  // and so does the map.
  if (!ReadFile(osReleasePath, text)) ReadFile("/usr/lib/os-release", text);
  const auto values = ParseOsRelease(text);
  const auto get = [&values](const char* key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  facts.osName = get("NAME");
  facts.osVersionId = get("VERSION_ID");
  facts.osPrettyName = get("PRETTY_NAME");
  // Must come before the pretty name, which is built from osName.
  if (facts.osName.empty()) facts.osName = facts.kernelName;
  if (facts.osPrettyName.empty()) {
    facts.osPrettyName = facts.osName;
    const std::string version = get("VERSION");
    if (!version.empty()) facts.osPrettyName += " " + version;
  }
  return facts;
}

std::string SystemFacts::OsVersionString() const {
  std::string text = kernelName.empty() ? "Linux" : kernelName;
  // With an empty release and no pretty name this gives "Linux 0 ()".
  text += " " + NumericRelease(kernelRelease) + " (" + kernelRelease;
  if (!osPrettyName.empty()) text += "; " + osPrettyName;
  return text + ")";
}

}  // namespace tarvex::platform
