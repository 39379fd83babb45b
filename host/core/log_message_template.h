#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::host {

// Names one family of numbered log files: a format whose item {0} is the two-digit generation and {1}
// the four-digit part. The generation sits at a fixed position of every name of the family, so it can be
// read back from a name; the patterns use '*' as the wildcard.
class LogMessageTemplate {
 public:
  // The app's family and the upload extension's family.
  static const LogMessageTemplate First;
  static const LogMessageTemplate Second;

  LogMessageTemplate(std::string format, int32_t generationStart, int32_t generationLength, int32_t maxGeneration,
                     int32_t maxPart);

  std::string FileName(int32_t generation, int32_t part) const;
  std::string FilePath(const std::string& directory, int32_t generation, int32_t part) const;
  // Throws std::invalid_argument for a name too short or without a number at the generation's place.
  int32_t ParseGeneration(std::string_view fileName) const;
  std::string AllFilesPattern() const;
  std::string GenerationPattern(int32_t generation) const;

  const std::string& Format() const { return format_; }
  int32_t GenerationStart() const { return generationStart_; }
  int32_t GenerationLength() const { return generationLength_; }
  int32_t MaxGeneration() const { return maxGeneration_; }
  int32_t MaxPart() const { return maxPart_; }

 private:
  std::string format_;
  int32_t generationStart_;
  int32_t generationLength_;
  int32_t maxGeneration_;
  int32_t maxPart_;
};

// Names log archives: a format whose item {0} is the UTC time as yyyyMMdd_HHmmss.
class LogArchiveTemplate {
 public:
  static const LogArchiveTemplate Default;

  explicit LogArchiveTemplate(std::string format) : format_(std::move(format)) {}

  // The time as seconds since 1970.
  std::string FileName(int64_t unixSeconds) const;
  std::string FilePath(const std::string& directory, int64_t unixSeconds) const;
  std::string AllFilesPattern() const;

  const std::string& Format() const { return format_; }

 private:
  std::string format_;
};

// Joins a directory and a file name with one '/'.
std::string JoinLogPath(const std::string& directory, std::string_view fileName);

}  // namespace tarvex::host
