#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvex::foundation {

// What the logging page asks of the stored file log beyond writing lines: its size, clearing it and one
// file to share.
class FileLog {
 public:
  virtual ~FileLog() = default;
  // The byte count of the stored log files.
  virtual int64_t LogSize() = 0;
  // Removes the stored log but the file being written, so the size shrinks.
  virtual void ClearLog() = 0;
  // The full path of one file holding the log for sharing; none when there is nothing to share.
  virtual std::optional<std::string> ExportLog() = 0;
};

}  // namespace tarvex::foundation
