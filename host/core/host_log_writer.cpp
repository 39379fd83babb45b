/*
 * Writes log lines through a memory buffer into numbered files and passes each call on to an inner
 * sink. Open picks a generation for the run and starts its part 0; lines gather in the buffer, and
 * a full buffer goes to the open part, moving to the next part when the size limit would be
 * passed. Pause releases the file and Resume continues it. The same directory listing serves
 * pruning, sizes, deletion and the zip archive. Buffer, descriptor and flags are shared under
 * lock_, which must be recursive because methods holding it call others that take it.
 */
#include "host/core/host_log_writer.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "foundation/common/time_value.h"
#include "foundation/errors/exception_base.h"
#include "host/core/zip_library.h"

namespace tarvex::host {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOwnComponent = "HostLogWriter";
constexpr std::string_view kSeparator = " - ";
constexpr std::string_view kLineEnd = "\n";
constexpr std::string_view kExceptionWord = "EXCEPTION ";
// Indexed by the numeric value of Level, so the order here must follow that enum.
constexpr std::string_view kLevelWords[] = {"ERROR ", "DEBUG ", "INFO ", "WARN "};

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// typeid on the reference gives the thrown object's real type. The demangled text is allocated
// with malloc and so released with free, which accepts the null of a failed call; the raw name is
// used then.
std::string TypeName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  return name;
}

// The exception's inner failure, when it carries one (ExceptionBase's inner or a nested exception).
std::exception_ptr InnerOf(const std::exception& e) {
  // An ExceptionBase without an inner failure falls through to the nested check. The result may be
  // null either way.
  if (const auto* base = dynamic_cast<const foundation::ExceptionBase*>(&e); base && base->Inner())
    return base->Inner();
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) return nested->nested_ptr();
  return nullptr;
}

// The exception's type and message; C++ exceptions carry no stack trace, so the trace part is left out.
std::string FormatException(const std::exception& e, bool inner) {
  std::string text = inner ? "Inner " : "";
  text += TypeName(e);
  text += ": ";
  text += e.what();
  return text;
}

// write may take fewer bytes than asked: if 60 of 100 are accepted, the next round sends the 40
// from offset 60. An interrupted call is repeated.
void WriteAll(int fd, std::span<const char> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("log file write");
    }
    done += static_cast<size_t>(n);
  }
}

// A file that cannot be examined counts as 0, so one that vanishes between listing and measuring
// does not disturb a total.
int64_t FileLength(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// Releases the descriptor only; buffered lines are written by Close or FlushNow, not here.
HostLogWriter::~HostLogWriter() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The writers that are open, so their buffered lines reach the files when the process ends normally: a
// writer installed as the process's sink is never destroyed, and without this its last lines were lost.
struct OpenWriters {
  std::mutex mutex;
  std::vector<std::weak_ptr<HostLogWriter>> writers;  // guarded by mutex
};

OpenWriters& Writers() {
  static auto* writers = new OpenWriters();  // never destroyed: the exit handler reads it
  return *writers;
}

// Takes strong references under the list's mutex and flushes after releasing it, so no writer can
// go away during its flush and the list is not locked during file writes.
void FlushAtExit() {
  std::vector<std::shared_ptr<HostLogWriter>> live;
  {
    std::lock_guard lock(Writers().mutex);
    for (const auto& weak : Writers().writers) {
      if (auto writer = weak.lock()) live.push_back(std::move(writer));
    }
  }
  for (const auto& writer : live) writer->FlushNow();
}

// The exit handler is registered once for all writers. Entries of destroyed writers are dropped on
// each call, which keeps the list from growing.
void FlushWhenTheProcessEnds(const std::shared_ptr<HostLogWriter>& writer) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(FlushAtExit); });
  std::lock_guard lock(Writers().mutex);
  auto& writers = Writers().writers;
  std::erase_if(writers, [](const std::weak_ptr<HostLogWriter>& weak) { return weak.expired(); });
  writers.push_back(writer);
}

}  // namespace

// The writer must already be owned by a shared_ptr. A null inner sink throws; standard exceptions
// while preparing the files are reported to that sink, which is then returned in place of the
// writer so that logging goes on without a file.
std::shared_ptr<foundation::LogSink> HostLogWriter::Open(const LogMessageTemplate& ownTemplate,
                                                         std::optional<LogMessageTemplate> companionTemplate,
                                                         std::string directory, int32_t bufferSize,
                                                         int32_t maxFileSize, int32_t maxTotalSize,
                                                         std::shared_ptr<foundation::LogSink> inner) {
  if (!inner) throw std::invalid_argument("inner");
  ownTemplate_ = ownTemplate;
  companionTemplate_ = std::move(companionTemplate);
  directory_ = std::move(directory);
  bufferSize_ = bufferSize;
  maxFileSize_ = maxFileSize;
  maxTotalSize_ = maxTotalSize;
  inner_ = std::move(inner);
  paused_ = false;
  try {
    struct Entry {
      std::string path;
      std::string name;
      struct timespec written;
    };
    std::vector<Entry> own;
    int64_t total = 0;
    for (const std::string& path : MatchingPaths(ownTemplate_->AllFilesPattern())) {
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) continue;
      total += info.st_size;
      own.push_back({path, fs::path(path).filename().string(), info.st_mtim});
    }
    // Oldest first, with the name deciding between equal times; the steps below rely on the front
    // being the oldest file and the back the newest.
    std::sort(own.begin(), own.end(), [](const Entry& a, const Entry& b) {
      if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec < b.written.tv_sec;
      if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec < b.written.tv_nsec;
      return a.name < b.name;
    });
    if (companionTemplate_)
      for (const std::string& path : MatchingPaths(companionTemplate_->AllFilesPattern())) total += FileLength(path);

    // Keeps room for one more full file: with a total limit of 1000 and a file limit of 200, the
    // oldest generation goes once 800 bytes are in use. The companion's files count towards the
    // total, but only own files are deleted. The cast makes the subtraction 64-bit.
    if (!own.empty() && total >= static_cast<int64_t>(maxTotalSize_) - maxFileSize_) {
      const int32_t oldest = ownTemplate_->ParseGeneration(own.front().name);
      DeleteFiles(MatchingPaths(ownTemplate_->GenerationPattern(oldest)));
    }
    int32_t generation = 0;
    // The newest file may have just been deleted with the oldest generation; numbering then starts
    // again at 0. Otherwise 4 is followed by 5, and the highest generation by 0.
    if (!own.empty() && Exists(own.back().path)) {
      const int32_t newest = ownTemplate_->ParseGeneration(own.back().name);
      if (newest < ownTemplate_->MaxGeneration()) generation = newest + 1;
    }
    // After a wrap the number may still have files from an earlier run; their parts must not mix
    // with the new ones.
    DeleteFiles(MatchingPaths(ownTemplate_->GenerationPattern(generation)));

    generation_ = generation;
    part_ = 0;
    // A size of 0 or less gives an empty buffer, and lines then go straight to the file.
    buffer_.assign(static_cast<size_t>(std::max(bufferSize_, 0)), '\0');
    used_ = 0;
    if (OpenFile(generation_, 0)) {
      FlushWhenTheProcessEnds(shared_from_this());
      return shared_from_this();
    }
  } catch (const std::exception& e) {
    closed_ = true;
    Report(e);
  }
  return inner_;
}

void HostLogWriter::Error(std::string_view component, int32_t threadId, std::string_view format,
                          foundation::LogArguments args) {
  WriteAndPass(Level::kError, component, threadId, format, args);
}

void HostLogWriter::Debug(std::string_view component, int32_t threadId, std::string_view format,
                          foundation::LogArguments args) {
  WriteAndPass(Level::kDebug, component, threadId, format, args);
}

void HostLogWriter::Info(std::string_view component, int32_t threadId, std::string_view format,
                         foundation::LogArguments args) {
  WriteAndPass(Level::kInfo, component, threadId, format, args);
}

void HostLogWriter::Warning(std::string_view component, int32_t threadId, std::string_view format,
                            foundation::LogArguments args) {
  WriteAndPass(Level::kWarning, component, threadId, format, args);
}

void HostLogWriter::WriteAndPass(Level level, std::string_view component, int32_t threadId,
                                 std::string_view format, foundation::LogArguments args) {
  // The file comes first, and its failures are swallowed there, so the inner sink still gets the
  // line. The catch below does the same for the inner sink: logging never throws into the caller.
  WriteLevel(level, component, format, args);
  try {
    switch (level) {
      case Level::kError:
        inner_->Error(component, threadId, format, args);
        break;
      case Level::kDebug:
        inner_->Debug(component, threadId, format, args);
        break;
      case Level::kInfo:
        inner_->Info(component, threadId, format, args);
        break;
      case Level::kWarning:
        inner_->Warning(component, threadId, format, args);
        break;
    }
  } catch (...) {
  }
}

void HostLogWriter::Exception(std::string_view component, int32_t threadId, const std::exception& exception) {
  try {
    if (!Closed()) {
      // Taken once, so the line of the exception and that of its inner failure carry the same
      // time.
      const std::string time = TimeText();
      std::string line = time;
      line += kExceptionWord;
      line += FormatException(exception, false);
      line += kLineEnd;
      Append(line);
      if (const std::exception_ptr inner = InnerOf(exception)) {
        try {
          // Rethrowing is the way to reach the object behind an exception_ptr. One level is
          // followed, and an inner failure that is not a std::exception adds no line.
          std::rethrow_exception(inner);
        } catch (const std::exception& innerError) {
          std::string second = time;
          second += kExceptionWord;
          second += component;
          second += kSeparator;
          second += FormatException(innerError, true);
          second += kLineEnd;
          Append(second);
        } catch (...) {
        }
      }
    }
  } catch (...) {
  }
  try {
    inner_->Exception(component, threadId, exception);
  } catch (...) {
  }
}

int64_t HostLogWriter::Reserved1() { return inner_->Reserved1(); }
int64_t HostLogWriter::Reserved2(int64_t value) { return inner_->Reserved2(value); }

void HostLogWriter::WriteLevel(Level level, std::string_view component, std::string_view format,
                               foundation::LogArguments args) {
  try {
    // Saves the formatting when the log is closed; Append checks again under the lock, since the
    // state can change in between.
    if (Closed()) return;
    // The message alone is the composite format (a failure gives the raw format); the rest of the line
    // is never read as one, so braces in a component name cannot garble it.
    std::string line = TimeText();
    line += kLevelWords[static_cast<int>(level)];
    line += component;
    line += kSeparator;
    line += foundation::FormatLogText(format, args);
    line += kLineEnd;
    Append(line);
  } catch (...) {
  }
}

void HostLogWriter::Append(std::string_view text) {
  std::lock_guard guard(lock_);
  if (closed_) return;
  // With a buffer of 100 and 90 used, a text of 20 flushes the 90 first and is then stored at the
  // start. If the flush fails, as it does in a pause with lines waiting, the new line is left out
  // of the file.
  if (static_cast<int64_t>(text.size()) > bufferSize_ - used_) {
    if (!Flush()) return;
    // Longer than the whole buffer: it goes to the file on its own, after what was buffered.
    if (static_cast<int64_t>(text.size()) > bufferSize_) {
      WriteOut(std::span<const char>(text.data(), text.size()));
      return;
    }
  }
  std::copy(text.begin(), text.end(), buffer_.begin() + used_);
  used_ += static_cast<int32_t>(text.size());
}

// An empty buffer counts as success even in a pause, which lets lines collect until the buffer is
// full. The fill count is reset only after a successful write.
bool HostLogWriter::Flush() {
  if (used_ == 0) return true;
  if (paused_) return false;
  if (!WriteOut(std::span<const char>(buffer_.data(), static_cast<size_t>(used_)))) return false;
  used_ = 0;
  return true;
}

// Writes bytes to the open part, moving to the next part first when they would take it past MaxFileSize.
bool HostLogWriter::WriteOut(std::span<const char> bytes) {
  if (paused_ || fd_ < 0) return false;
  try {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) ThrowErrno("log file size");
    // The size comes from the file itself, so a part continued after a pause is measured
    // correctly. With a limit of 1000 and 950 present, 50 bytes still fit and 60 move to the next
    // part. The check runs once per call: a block above the limit goes whole into the new part.
    if (info.st_size + static_cast<int64_t>(bytes.size()) > maxFileSize_) {
      ::close(fd_);
      fd_ = -1;
      currentPath_.reset();
      // Wraps to 1, not 0, so the part with the start of the run survives. With a highest part of
      // 3 the order is 0, 1, 2, 3, 1, 2, and a reused part is truncated on opening.
      part_ = part_ < ownTemplate_->MaxPart() ? part_ + 1 : 1;
      if (!OpenFile(generation_, part_)) return false;
    }
    WriteAll(fd_, bytes);
    return true;
  } catch (const std::exception& e) {
    // Ends file logging after a failed write; later lines still reach the inner sink.
    closed_ = true;
    Report(e);
    return false;
  }
}

bool HostLogWriter::OpenFile(int32_t generation, int32_t part) {
  std::lock_guard guard(lock_);
  try {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
      currentPath_.reset();
    }
    const std::string path = ownTemplate_->FilePath(directory_, generation, part);
    currentPath_ = path;
    // Resume calls this with paused_ still set, which appends to the part it left; any other
    // opening starts the file empty.
    const int mode = paused_ ? O_APPEND : O_TRUNC;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0600);
    if (fd < 0) ThrowErrno("log file open");
    // A file left by an earlier run keeps its mode on open; the log is private whatever it was.
    if (::fchmod(fd, 0600) != 0) {
      ::close(fd);
      ThrowErrno("log file mode");
    }
    fd_ = fd;
    closed_ = false;
    return true;
  } catch (const std::exception& e) {
    currentPath_.reset();
    closed_ = true;
    Report(e);
    return false;
  }
}

void HostLogWriter::CloseFile() {
  if (fd_ < 0) return;
  // Pause and Close write what is buffered to the same part, without a part change.
  try {
    WriteAll(fd_, std::span<const char>(buffer_.data(), static_cast<size_t>(used_)));
  } catch (const std::exception& e) {
    Report(e);
  }
  // The buffer is emptied even after a failed write, so those lines are not tried again.
  used_ = 0;
  ::close(fd_);
  fd_ = -1;
  currentPath_.reset();
}

void HostLogWriter::Close() {
  std::lock_guard guard(lock_);
  if (closed_) return;
  CloseFile();
  closed_ = true;
}

void HostLogWriter::Pause() {
  std::lock_guard guard(lock_);
  if (paused_ || closed_) return;
  // Must come before the flag is set: the waiting lines go out and the descriptor is released.
  // Lines logged afterwards stay in the buffer.
  CloseFile();
  paused_ = true;
}

void HostLogWriter::Resume() {
  std::lock_guard guard(lock_);
  if (!paused_) return;
  // The flag is cleared only after the opening, because OpenFile reads it to choose appending; the
  // other way round the part would be truncated.
  OpenFile(generation_, part_);
  paused_ = false;
}

void HostLogWriter::FlushNow() {
  std::lock_guard guard(lock_);
  if (!closed_) Flush();
}

std::optional<std::string> HostLogWriter::CreateArchive() {
  const LogArchiveTemplate& archive = LogArchiveTemplate::Default;
  // Earlier archives go first, so at most the new one remains. Its name is made from the time in
  // whole seconds.
  DeleteFiles(MatchingPaths(archive.AllFilesPattern()));
  const std::string archivePath = archive.FilePath(directory_, NowMicros() / 1'000'000);
  // Held until the archive is written: libzip reads the source files when the archive is closed,
  // and a part change in that time would alter them. The flush brings the latest lines into the
  // file first.
  std::lock_guard guard(lock_);
  if (!closed_) Flush();
  std::vector<std::string> paths = MatchingPaths(ownTemplate_->AllFilesPattern());
  if (companionTemplate_) {
    std::vector<std::string> companion = MatchingPaths(companionTemplate_->AllFilesPattern());
    paths.insert(paths.end(), companion.begin(), companion.end());
  }
  if (paths.empty() || !WriteArchive(archivePath, paths, true)) return std::nullopt;
  return archivePath;
}

namespace {

void AddEntry(const ZipFunctions& zip, zip_t* archive, const std::string& filePath) {
  // Offset 0 and length -1 take the file to its end.
  zip_source_t* source = zip.source_file(archive, filePath.c_str(), 0, -1);
  if (!source) throw std::runtime_error(zip.strerror(archive));
  const std::string name = fs::path(filePath).filename().string();
  // A successful add hands the source over to the archive; after a failed one it still belongs to
  // this function and has to be freed. An entry of the same name is replaced.
  if (zip.file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
    zip.source_free(source);
    throw std::runtime_error(zip.strerror(archive));
  }
}

zip_t* OpenArchive(const ZipFunctions& zip, const std::string& path, int flags) {
  int error = 0;
  zip_t* archive = zip.open(path.c_str(), flags, &error);
  if (!archive) {
    // There is no archive to ask for the message, so the code from open is turned into text
    // through a separate error object.
    zip_error_t detail;
    zip.error_init_with_code(&detail, error);
    const std::string text = zip.error_strerror(&detail);
    zip.error_fini(&detail);
    throw std::runtime_error("log archive open: " + text);
  }
  return archive;
}

void CloseArchive(const ZipFunctions& zip, zip_t* archive, const std::string& path) {
  if (zip.close(archive) != 0) {
    // A failed close leaves the archive open. The message is copied before discard frees the
    // archive that owns it.
    const std::string text = zip.strerror(archive);
    zip.discard(archive);
    throw std::runtime_error("log archive write: " + text);
  }
  // The archive holds the log, which is as private as the log files.
  ::chmod(path.c_str(), 0600);
}

}  // namespace

bool HostLogWriter::WriteArchive(const std::string& archivePath, const std::vector<std::string>& paths,
                                 bool create) {
  try {
    const ZipFunctions& zip = Zip();
    // Creating empties an existing file at that path; without it the archive must already exist
    // and gets further entries.
    zip_t* archive = OpenArchive(zip, archivePath, create ? ZIP_CREATE | ZIP_TRUNCATE : 0);
    try {
      for (const std::string& path : paths)
        if (Exists(path)) AddEntry(zip, archive, path);
    } catch (...) {
      // Gives up the archive without writing it. CloseArchive stays outside this inner try because
      // it discards on its own failure, and a second discard would use freed memory.
      zip.discard(archive);
      throw;
    }
    CloseArchive(zip, archive, archivePath);
    return true;
  } catch (const std::exception& e) {
    Report(e);
    return false;
  }
}

bool HostLogWriter::AddToArchive(const std::string& archivePath, const std::string& filePath) {
  return WriteArchive(archivePath, {filePath}, false);
}

// Own files, then archives, then the companion's; the groups are each in name order, not the list
// as a whole.
std::vector<std::string> HostLogWriter::ListFilePaths() const {
  std::vector<std::string> paths = MatchingPaths(ownTemplate_->AllFilesPattern());
  std::vector<std::string> archives = MatchingPaths(LogArchiveTemplate::Default.AllFilesPattern());
  paths.insert(paths.end(), archives.begin(), archives.end());
  if (companionTemplate_) {
    std::vector<std::string> companion = MatchingPaths(companionTemplate_->AllFilesPattern());
    paths.insert(paths.end(), companion.begin(), companion.end());
  }
  return paths;
}

std::vector<HostLogWriter::FileInfo> HostLogWriter::ListFiles() const {
  std::vector<FileInfo> files;
  for (std::string& path : ListFilePaths()) {
    const int64_t length = FileLength(path);
    files.push_back({std::move(path), length});
  }
  return files;
}

int64_t HostLogWriter::TotalSize() {
  std::lock_guard guard(lock_);
  // Starts with the bytes still in the buffer, which no file length includes. Archives are counted
  // too.
  int64_t total = used_;
  for (const FileInfo& file : ListFiles()) total += file.length;
  return total;
}

void HostLogWriter::DeleteOtherFiles() {
  std::lock_guard guard(lock_);
  for (const std::string& path : ListFilePaths()) {
    // The open part is spared. A failed deletion is reported and the loop goes on.
    if (IsCurrentFile(path) || !Exists(path)) continue;
    if (::unlink(path.c_str()) != 0) Report(std::system_error(errno, std::generic_category(), "log file delete"));
  }
}

bool HostLogWriter::IsCurrentFile(std::string_view path) const {
  std::lock_guard guard(lock_);
  // The lengths are compared first because strncasecmp looks at path.size() characters only:
  // "log1" would otherwise match "log12". Letter case is ignored.
  return currentPath_ && !currentPath_->empty() && currentPath_->size() == path.size() &&
         ::strncasecmp(currentPath_->c_str(), std::string(path).c_str(), path.size()) == 0;
}

void HostLogWriter::DeleteFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (!Exists(path)) continue;
    if (::unlink(path.c_str()) != 0) Report(std::system_error(errno, std::generic_category(), "log file delete"));
  }
}

// Files of the directory itself (no subdirectories) whose names match the '*' pattern, in name order.
std::vector<std::string> HostLogWriter::MatchingPaths(const std::string& pattern) const {
  std::vector<std::string> paths;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory_)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    // FNM_PERIOD keeps a leading '*' from matching names that begin with a dot.
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) paths.push_back(JoinLogPath(directory_, name));
  }
  // Directory iteration has no defined order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Goes to the inner sink and not through Append, which could run into the same failure again.
// Errors of the sink are dropped, so this can be called from any catch block.
void HostLogWriter::Report(const std::exception& error) const {
  try {
    if (inner_) inner_->Exception(kOwnComponent, 0, error);
  } catch (...) {
  }
}

int64_t HostLogWriter::NowMicros() const {
  // A clock that has been set replaces the system clock for line times and archive names alike.
  if (clockMicros_) return clockMicros_();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string HostLogWriter::TimeText() const {
  // Ten ticks make a microsecond: 1,000,000 microseconds become 10,000,000 ticks, moved by the
  // ticks of the Unix epoch.
  const foundation::TimeValue now(NowMicros() * 10 + foundation::TimeValue::kUnixEpochTicks);
  std::string text = now.ToIsoText();
  text += ' ';
  return text;
}

// This and the getters below take the lock for one consistent read; the value may be outdated as
// soon as it is returned.
int32_t HostLogWriter::Generation() const {
  std::lock_guard guard(lock_);
  return generation_;
}
int32_t HostLogWriter::Part() const {
  std::lock_guard guard(lock_);
  return part_;
}
int32_t HostLogWriter::Used() const {
  std::lock_guard guard(lock_);
  return used_;
}
bool HostLogWriter::Closed() const {
  std::lock_guard guard(lock_);
  return closed_;
}
bool HostLogWriter::Paused() const {
  std::lock_guard guard(lock_);
  return paused_;
}
std::optional<std::string> HostLogWriter::CurrentPath() const {
  std::lock_guard guard(lock_);
  return currentPath_;
}

}  // namespace tarvex::host
