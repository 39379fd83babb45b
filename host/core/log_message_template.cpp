/*
 * Builds log and archive file names by filling numbered items of a format, and reads the
 * generation back out of a name by its position. Names, paths and search patterns go through the
 * same Fill step, which keeps a family's patterns in line with its names. Reading back works only
 * while the padded width in FileName agrees with the position and length given to the constructor.
 */
#include "host/core/log_message_template.h"

#include <ctime>
#include <stdexcept>

#include "foundation/logging/log_argument.h"

namespace tarvex::host {

namespace {

constexpr std::string_view kWildcard = "*";

std::string Fill(std::string_view format, std::string_view first, std::string_view second = {}) {
  const foundation::LogArgument args[] = {first, second};
  return foundation::FormatLogText(format, args);
}

// Pads on the left with zeros but never cuts: 7 at width 4 gives "0007", while 100 at width 2
// stays "100".
std::string Digits(int32_t value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), '0');
  return text;
}

}  // namespace

// "app_log_" and "extension_log_gen_" put the generation at 8 and 18; neither family's pattern matches
// the other's names or the archives'.
const LogMessageTemplate LogMessageTemplate::First("app_log_{0}_{1}.log", 8, 2, 99, 9999);
const LogMessageTemplate LogMessageTemplate::Second("extension_log_gen_{0}_{1}.log", 18, 2, 99, 9999);
const LogArchiveTemplate LogArchiveTemplate::Default("log_archive_{0}.zip");

LogMessageTemplate::LogMessageTemplate(std::string format, int32_t generationStart, int32_t generationLength,
                                       int32_t maxGeneration, int32_t maxPart)
    : format_(std::move(format)),
      generationStart_(generationStart),
      generationLength_(generationLength),
      maxGeneration_(maxGeneration),
      maxPart_(maxPart) {}

// Generation 7 and part 12 give "app_log_07_0012.log" for First. The maxima are not applied here,
// so callers must keep within them: generation 100 would widen the name and read back as 10.
std::string LogMessageTemplate::FileName(int32_t generation, int32_t part) const {
  return Fill(format_, Digits(generation, 2), Digits(part, 4));
}

std::string LogMessageTemplate::FilePath(const std::string& directory, int32_t generation, int32_t part) const {
  return JoinLogPath(directory, FileName(generation, part));
}

int32_t LogMessageTemplate::ParseGeneration(std::string_view fileName) const {
  // The negative check comes first because the casts would turn a negative start into a huge size.
  // For First a name needs at least 8 + 2 = 10 characters.
  if (generationStart_ < 0 || generationLength_ <= 0 ||
      fileName.size() < static_cast<size_t>(generationStart_) + static_cast<size_t>(generationLength_))
    throw std::invalid_argument("The log file name is too short to hold a generation.");
  int32_t value = 0;
  // "07" goes 0, then 0 * 10 + 7 = 7. A sign counts as a non-digit, so the result is never
  // negative.
  for (const char c : fileName.substr(generationStart_, generationLength_)) {
    if (c < '0' || c > '9') throw std::invalid_argument("The log file name holds no generation number.");
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string LogMessageTemplate::AllFilesPattern() const { return Fill(format_, kWildcard, kWildcard); }

std::string LogMessageTemplate::GenerationPattern(int32_t generation) const {
  return Fill(format_, Digits(generation, 2), kWildcard);
}

std::string LogArchiveTemplate::FileName(int64_t unixSeconds) const {
  const std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  // Uses UTC, so the name doesn't depend on the device's time zone: 1700000000 gives
  // "log_archive_20231114_221320.zip".
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &parts);
  return Fill(format_, text);
}

std::string LogArchiveTemplate::FilePath(const std::string& directory, int64_t unixSeconds) const {
  return JoinLogPath(directory, FileName(unixSeconds));
}

std::string LogArchiveTemplate::AllFilesPattern() const { return Fill(format_, kWildcard); }

std::string JoinLogPath(const std::string& directory, std::string_view fileName) {
  std::string path = directory;
  // An empty directory yields the bare file name, not a path at the root.
  if (!path.empty() && path.back() != '/') path += '/';
  path += fileName;
  return path;
}

}  // namespace tarvex::host
