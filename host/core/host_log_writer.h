#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/log_sink.h"
#include "foundation/platform/file_log.h"
#include "host/core/log_message_template.h"

namespace tarvex::host {

// A buffered file log in a directory shared by the app and the upload extension. Each process writes its
// own family of files: one generation per run (00..99, then 00 again), split into parts (0000..9999, then
// 0001) of about MaxFileSize bytes; at start the oldest generation goes when both families together are
// near MaxTotalSize. Every call is also passed on to the inner sink, which receives the writer's own
// failures too; no failure of the file log reaches a caller of a log member. Files are private (0600).
// Lines wait in the buffer until it is full or a flush, pause, close or archive; an open writer's buffer
// also reaches its file when the process ends normally (exit or a return from main).
// Lines are UTF-8 text as given; a line is "<UTC time> <LEVEL> <component> - <message>\n".
class HostLogWriter final : public foundation::LogSink,
                            public foundation::FileLog,
                            public std::enable_shared_from_this<HostLogWriter> {
 public:
  struct FileInfo {
    std::string path;
    int64_t length = 0;
  };

  HostLogWriter() = default;
  ~HostLogWriter() override;

  // Prepares the directory and opens generation's part 0. Returns this writer, or the inner sink when the
  // log file cannot be opened. Throws std::invalid_argument for a null inner sink; other failures are
  // reported to the inner sink. The writer must be owned by a shared_ptr.
  std::shared_ptr<foundation::LogSink> Open(const LogMessageTemplate& ownTemplate,
                                            std::optional<LogMessageTemplate> companionTemplate, std::string directory,
                                            int32_t bufferSize, int32_t maxFileSize, int32_t maxTotalSize,
                                            std::shared_ptr<foundation::LogSink> inner);

  void Error(std::string_view component, int32_t threadId, std::string_view format,
             foundation::LogArguments args) override;
  void Debug(std::string_view component, int32_t threadId, std::string_view format,
             foundation::LogArguments args) override;
  void Info(std::string_view component, int32_t threadId, std::string_view format,
            foundation::LogArguments args) override;
  void Warning(std::string_view component, int32_t threadId, std::string_view format,
               foundation::LogArguments args) override;
  void Exception(std::string_view component, int32_t threadId, const std::exception& exception) override;
  int64_t Reserved1() override;
  int64_t Reserved2(int64_t value) override;

  // Both families' files; ClearLog keeps only the file being written; ExportLog is a new archive.
  int64_t LogSize() override { return TotalSize(); }
  void ClearLog() override { DeleteOtherFiles(); }
  std::optional<std::string> ExportLog() override { return CreateArchive(); }

  void Close();
  // While paused the file is closed and lines collect in the buffer; once it is full they are dropped.
  void Pause();
  void Resume();
  void FlushNow();

  // Packs every log file of both families into a new archive (earlier archives are deleted first).
  // Returns its path, or nullopt when there was no log file or it could not be written.
  std::optional<std::string> CreateArchive();
  bool AddToArchive(const std::string& archivePath, const std::string& filePath);
  // Deletes the log files of both families and the archives, all but the file being written.
  void DeleteOtherFiles();
  // Bytes of the listed files plus those still in the buffer.
  int64_t TotalSize();
  std::vector<std::string> ListFilePaths() const;
  std::vector<FileInfo> ListFiles() const;
  bool IsCurrentFile(std::string_view path) const;

  int32_t Generation() const;
  int32_t Part() const;
  int32_t Used() const;
  bool Closed() const;
  bool Paused() const;
  std::optional<std::string> CurrentPath() const;
  const std::string& Directory() const { return directory_; }

  // The time of lines and archive names, microseconds since 1970 (UTC); the system clock unless a test
  // fixes it. Set before Open.
  void SetClock(std::function<int64_t()> clockMicros) { clockMicros_ = std::move(clockMicros); }

 private:
  enum class Level { kError, kDebug, kInfo, kWarning };

  // Writes the line, then passes the call to the same member of the inner sink; never throws.
  void WriteAndPass(Level level, std::string_view component, int32_t threadId, std::string_view format,
                    foundation::LogArguments args);
  void WriteLevel(Level level, std::string_view component, std::string_view format, foundation::LogArguments args);
  void Append(std::string_view text);
  bool Flush();
  bool WriteOut(std::span<const char> bytes);
  bool OpenFile(int32_t generation, int32_t part);
  void CloseFile();
  // A new archive (create) or an existing one, with an entry for each of the paths that exists.
  bool WriteArchive(const std::string& archivePath, const std::vector<std::string>& paths, bool create);
  void DeleteFiles(const std::vector<std::string>& paths);
  void Report(const std::exception& error) const;
  std::string TimeText() const;
  int64_t NowMicros() const;
  std::vector<std::string> MatchingPaths(const std::string& pattern) const;

  mutable std::recursive_mutex lock_;
  std::vector<char> buffer_;
  std::optional<LogMessageTemplate> ownTemplate_;
  std::optional<LogMessageTemplate> companionTemplate_;
  std::string directory_;
  std::shared_ptr<foundation::LogSink> inner_;
  std::optional<std::string> currentPath_;
  int fd_ = -1;
  int32_t used_ = 0;
  int32_t bufferSize_ = 0;
  int32_t maxFileSize_ = 0;
  int32_t maxTotalSize_ = 0;
  bool closed_ = true;
  bool paused_ = false;
  int32_t generation_ = 0;
  int32_t part_ = 0;
  std::function<int64_t()> clockMicros_;
};

}  // namespace tarvex::host
