/*
 * Exercises the file log writer against real files in a temporary directory made afresh for each
 * test. A test usually seeds files of chosen size and age, opens a writer through the fixture,
 * logs a few lines and then reads the directory back, while a recording sink shows what was passed
 * on. Lines stay in the writer's buffer, so a test has to flush, pause, close or archive before it
 * reads them, unless it checks the buffering itself. Two tests fork, because sharing the directory
 * and flushing at process end can't be shown within one process.
 */
#include "host/core/host_log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/errors/exception_base.h"
#include "foundation/logging/testing/recording_log_sink.h"

namespace tarvex::host {
namespace {

namespace fs = std::filesystem;
using foundation::LogArgument;
using foundation::RecordingLogSink;

// Which family a writer owns follows from the argument order in Open, not from the template: the
// forked children below open kExtension as their own.
const LogMessageTemplate& kApp = LogMessageTemplate::First;
const LogMessageTemplate& kExtension = LogMessageTemplate::Second;

// A file that is missing or empty gives an empty string rather than an error, so LineBodies then
// returns no lines and a comparison with the expected lines fails.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Ages matter because the writer ranks generations by modification time. An age of 0 leaves the
// file with the present time.
void WriteFile(const fs::path& path, size_t bytes, int ageSeconds = 0) {
  // The stream is a temporary, so the file is written and closed at the end of this statement.
  // Were it still open below, its late write would replace the time being set.
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  if (ageSeconds != 0) {
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds);
    fs::last_write_time(path, when);
  }
}

// Everything after the time stamp of each line of a file.
std::vector<std::string> LineBodies(const fs::path& path) {
  std::vector<std::string> bodies;
  std::istringstream in(ReadFile(path));
  // Works because the time stamp contains no space: the first space is the one after it. A line
  // without a space is kept whole, since npos + 1 wraps to 0.
  for (std::string line; std::getline(in, line);) bodies.push_back(line.substr(line.find(' ') + 1));
  return bodies;
}

// Gives each test its own directory and recording inner sink. The path holds the process id and
// the test name, so test runs in parallel don't delete each other's files. A forked child inherits
// dir_ as already computed and so works in its parent's directory.
class HostLogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("host_log_writer_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens a writer that is expected to get its file. Open returns the inner sink on failure, so
  // comparing the returned pointer with the writer proves that the file log is in use. The default
  // total of 1 MiB is far above what the tests seed, which keeps the removal of old generations
  // out of tests that don't ask for it.
  std::shared_ptr<HostLogWriter> OpenWriter(const LogMessageTemplate& own,
                                            std::optional<LogMessageTemplate> companion, int32_t bufferSize = 256,
                                            int32_t maxFileSize = 1024, int32_t maxTotalSize = 1 << 20) {
    // Open requires a writer owned by a shared_ptr, so a local object would not do.
    auto writer = std::make_shared<HostLogWriter>();
    const auto sink = writer->Open(own, std::move(companion), dir_.string(), bufferSize, maxFileSize, maxTotalSize,
                                   inner_);
    EXPECT_EQ(sink.get(), writer.get());
    return writer;
  }

  // The span only views the caller's braced list, which lasts for the call, so a sink must finish
  // with the arguments before it returns.
  static void Info(HostLogWriter& writer, std::string_view format, std::initializer_list<LogArgument> args = {}) {
    writer.Info("Comp", 7, format, std::span<const LogArgument>(args.begin(), args.size()));
  }

  fs::path dir_;
  std::shared_ptr<RecordingLogSink> inner_ = std::make_shared<RecordingLogSink>();
};

TEST_F(HostLogWriterTest, EmptyDirectoryStartsGenerationZeroPartZeroPrivately) {
  auto writer = OpenWriter(kApp, kExtension);
  EXPECT_EQ(writer->Generation(), 0);
  EXPECT_EQ(writer->Part(), 0);
  const fs::path file = dir_ / kApp.FileName(0, 0);
  EXPECT_EQ(writer->CurrentPath(), file.string());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the nine permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HostLogWriterTest, NullInnerSinkIsRefusedAndAnUnusableDirectoryGivesTheInnerSink) {
  auto writer = std::make_shared<HostLogWriter>();
  EXPECT_THROW(writer->Open(kApp, std::nullopt, dir_.string(), 64, 1024, 4096, nullptr), std::invalid_argument);

  auto missing = std::make_shared<HostLogWriter>();
  // Nothing creates "absent". If Open made missing directories itself, it would return the writer
  // and the next check would fail.
  const auto sink = missing->Open(kApp, std::nullopt, (dir_ / "absent").string(), 64, 1024, 4096, inner_);
  EXPECT_EQ(sink, inner_);
  EXPECT_TRUE(missing->Closed());
  ASSERT_FALSE(inner_->Lines().empty());
  EXPECT_EQ(inner_->Lines().back().member, RecordingLogSink::Member::kException);
  // Lines still reach the inner sink and the call does not throw.
  Info(*missing, "after {0}", {1});
  EXPECT_EQ(inner_->Texts().back(), "after 1");
}

TEST_F(HostLogWriterTest, NextGenerationFollowsTheNewestFileAndWrapsAfterTheLast) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> existing;  // generation, age in seconds
    int expected;
  };
  // In the first case generation 2 is 10 seconds old and generation 5 is 30, so 2 is the newest
  // and 3 comes next; choosing by the highest number would give 6.
  const std::vector<Case> cases = {
      {"after newest by time, not by number", {{5, 30}, {2, 10}}, 3},
      {"99 wraps to 0", {{98, 30}, {99, 10}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [generation, age] : c.existing) WriteFile(dir_ / kApp.FileName(generation, 0), 10, age);
    // Left by an earlier cycle through the numbers: the chosen generation's files go first.
    WriteFile(dir_ / kApp.FileName(c.expected, 3), 10, 100);
    // At 100 seconds these leftovers are older than every file in c.existing, so they don't change
    // which generation counts as newest. Their parts are 3 and 4, so opening part 0 would not
    // overwrite them and they can vanish only by being deleted.
    WriteFile(dir_ / kApp.FileName(c.expected, 4), 10, 100);
    auto writer = OpenWriter(kApp, std::nullopt);
    EXPECT_EQ(writer->Generation(), c.expected);
    EXPECT_FALSE(fs::exists(dir_ / kApp.FileName(c.expected, 3)));
    EXPECT_FALSE(fs::exists(dir_ / kApp.FileName(c.expected, 4)));
    writer->Close();
  }
}

TEST_F(HostLogWriterTest, OverBudgetRemovesOnlyTheOldestGenerationCountingBothFamilies) {
  // Generations 3..7 of 100 bytes each (3 the oldest); the extension's 350 bytes tip the total to 850,
  // at the budget of 900 - 50.
  for (int generation = 3; generation <= 7; ++generation) {
    // The age is 100 - generation, so generation 3 is 97 seconds old and generation 7 is 93:
    // number and age agree on which is oldest.
    WriteFile(dir_ / kApp.FileName(generation, 0), 50, 100 - generation);
    WriteFile(dir_ / kApp.FileName(generation, 1), 50, 100 - generation);
  }
  WriteFile(dir_ / kExtension.FileName(0, 0), 350, 200);
  // The five generations hold 500 bytes and the extension 350, which makes exactly 850. Removal
  // therefore has to start at the threshold, not just above it. The extension's file is the oldest
  // of all at 200 seconds, yet it stays, because a writer removes generations of its own family
  // only.
  auto writer = OpenWriter(kApp, kExtension, 64, 50, 900);
  EXPECT_FALSE(fs::exists(dir_ / kApp.FileName(3, 0)));
  EXPECT_FALSE(fs::exists(dir_ / kApp.FileName(3, 1)));
  EXPECT_TRUE(fs::exists(dir_ / kApp.FileName(4, 0)));
  EXPECT_TRUE(fs::exists(dir_ / kExtension.FileName(0, 0)));
  EXPECT_EQ(writer->Generation(), 8);

  // Without the companion's bytes the same files stay under budget.
  writer->Close();
  // The file of generation 8 goes and part 0 of generation 3 returns, now as the oldest. The app's
  // files come to 450 bytes, well below 850, so generation 3 must survive this time.
  fs::remove(dir_ / kApp.FileName(8, 0));
  WriteFile(dir_ / kApp.FileName(3, 0), 50, 200);
  auto alone = OpenWriter(kApp, std::nullopt, 64, 50, 900);
  EXPECT_TRUE(fs::exists(dir_ / kApp.FileName(3, 0)));
}

// An inner sink that fails every call.
class ThrowingSink final : public foundation::LogSink {
 public:
  void Error(std::string_view, int32_t, std::string_view, foundation::LogArguments) override { Fail(); }
  void Debug(std::string_view, int32_t, std::string_view, foundation::LogArguments) override { Fail(); }
  void Info(std::string_view, int32_t, std::string_view, foundation::LogArguments) override { Fail(); }
  void Warning(std::string_view, int32_t, std::string_view, foundation::LogArguments) override { Fail(); }
  void Exception(std::string_view, int32_t, const std::exception&) override { Fail(); }

 private:
  [[noreturn]] static void Fail() { throw std::runtime_error("inner sink down"); }
};

// The inner sink throws on the log calls and also when the writer reports a failure to it, so both
// paths must be contained. All three lines must still be in the file: a failure of the inner sink
// may not cost a line.
TEST_F(HostLogWriterTest, LogCallsNeverThrow) {
  auto writer = std::make_shared<HostLogWriter>();
  ASSERT_NE(writer->Open(kApp, std::nullopt, dir_.string(), 64, 1024, 1 << 20, std::make_shared<ThrowingSink>()),
            nullptr);
  EXPECT_NO_THROW(writer->Info("Comp", 1, "kept {0}", std::vector<LogArgument>{1}));
  EXPECT_NO_THROW(writer->Error("Comp", 1, "kept {0}", std::vector<LogArgument>{2}));
  EXPECT_NO_THROW(writer->Exception("Comp", 1, std::runtime_error("x")));
  writer->FlushNow();
  EXPECT_EQ(LineBodies(dir_ / kApp.FileName(0, 0)).size(), 3u);

  // A writer whose file log failed at start still takes calls without throwing.
  auto failed = std::make_shared<HostLogWriter>();
  const auto sink = failed->Open(kApp, std::nullopt, (dir_ / "absent").string(), 64, 1024, 1 << 20,
                                 std::make_shared<ThrowingSink>());
  EXPECT_NO_THROW(failed->Warning("Comp", 1, "w", {}));
}

// Format items are expanded in the message alone. The component "Co{0}mp" stays as it is, 255 with
// X4 becomes 00FF, doubled braces become single ones, and a message that refers to a missing
// argument is written unformatted instead of being lost.
TEST_F(HostLogWriterTest, LineIsFormattedFromTheMessageOnly) {
  auto writer = OpenWriter(kApp, std::nullopt);
  Info(*writer, "{0}", {"argument text"});
  writer->Warning("Co{0}mp", 1, "count {0:X4}", std::vector<LogArgument>{255});
  Info(*writer, "bad {5} index", {1});
  writer->Error("Comp", 1, "plain {{braces}}", {});
  writer->Debug("Comp", 1, "d", {});
  writer->FlushNow();
  EXPECT_EQ(LineBodies(dir_ / kApp.FileName(0, 0)),
            (std::vector<std::string>{"INFO Comp - argument text", "WARN Co{0}mp - count 00FF",
                                      "INFO Comp - bad {5} index", "ERROR Comp - plain {braces}",
                                      "DEBUG Comp - d"}));
  EXPECT_EQ(inner_->Texts().size(), 5u);
}

// Exception text isn't a format string, so "{0}" and "{1}" must come through unchanged. A nested
// exception takes two lines in the file but is one call to the inner sink, hence three bodies and
// two recorded lines.
TEST_F(HostLogWriterTest, ExceptionLinesAreLiteralAndNameTheInnerFailure) {
  auto writer = OpenWriter(kApp, std::nullopt);
  const foundation::ExceptionBase error(
      "outer {0}", std::make_exception_ptr(std::runtime_error("inner {1} cause")));
  writer->Exception("Comp", 1, error);
  writer->Exception("Comp", 1, std::logic_error("alone"));
  writer->FlushNow();
  const auto bodies = LineBodies(dir_ / kApp.FileName(0, 0));
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], "EXCEPTION tarvex::foundation::ExceptionBase: outer {0}");
  EXPECT_EQ(bodies[1], "EXCEPTION Comp - Inner std::runtime_error: inner {1} cause");
  EXPECT_EQ(bodies[2], "EXCEPTION std::logic_error: alone");
  EXPECT_EQ(inner_->Lines().size(), 2u);
}

TEST_F(HostLogWriterTest, PartsRollOverAndRestartAtOneAfterTheLast) {
  // With this template the last part is 2, so five lines are enough to reach the wrap that
  // otherwise comes after part 9999.
  const LogMessageTemplate shortParts(kApp.Format(), 8, 2, 99, 2);
  // Two lines would take 124 bytes, over the file limit of 100, so each flush after the first has
  // to move to a new part. The 80-byte buffer holds one 62-byte line.
  auto writer = OpenWriter(shortParts, std::nullopt, 80, 100);
  const std::string message(20, 'm');  // with time, level and component each line is 62 bytes: one a part
  std::vector<int> parts;
  for (int i = 0; i < 5; ++i) {
    Info(*writer, message);
    writer->FlushNow();
    parts.push_back(writer->Part());
  }
  EXPECT_EQ(parts, (std::vector<int>{0, 1, 2, 1, 2}));
  // Each part holds whole lines (the check runs before a write, never inside one), and part 1 was
  // replaced, not appended to, when it came round again.
  EXPECT_EQ(LineBodies(dir_ / shortParts.FileName(0, 1)).size(), 1u);
  EXPECT_EQ(LineBodies(dir_ / shortParts.FileName(0, 0)).size(), 1u);
}

TEST_F(HostLogWriterTest, LineLongerThanTheBufferIsWrittenInOrder) {
  // "first" makes a line of 47 bytes and waits in the 64-byte buffer. The next line has 242 bytes
  // and can't be buffered, so the waiting line must be written out before it or the order in the
  // file would be reversed.
  auto writer = OpenWriter(kApp, std::nullopt, 64, 1 << 20);
  Info(*writer, "first");
  const std::string longMessage(200, 'L');
  Info(*writer, longMessage);
  Info(*writer, "third");
  writer->FlushNow();
  EXPECT_EQ(LineBodies(dir_ / kApp.FileName(0, 0)),
            (std::vector<std::string>{"INFO Comp - first", "INFO Comp - " + longMessage, "INFO Comp - third"}));
  EXPECT_FALSE(writer->Closed());
}

TEST_F(HostLogWriterTest, PauseCollectsWhatFitsAndResumeAppendsToTheSamePart) {
  auto writer = OpenWriter(kApp, std::nullopt, 128, 1 << 20);
  Info(*writer, "before");
  writer->Pause();
  EXPECT_TRUE(writer->Paused());
  const fs::path file = dir_ / kApp.FileName(0, 0);
  // Read without FlushNow: Pause itself must write out what was buffered before it closes the
  // file.
  EXPECT_EQ(LineBodies(file), (std::vector<std::string>{"INFO Comp - before"}));
  for (int i = 0; i < 10; ++i) Info(*writer, "paused {0}", {i});  // about 48 bytes each: two fit
  const std::string overLong(300, 'o');
  Info(*writer, overLong);  // dropped too: nothing is written while paused
  EXPECT_FALSE(writer->Closed());
  writer->Resume();
  Info(*writer, "after");
  writer->FlushNow();
  EXPECT_EQ(LineBodies(file), (std::vector<std::string>{"INFO Comp - before", "INFO Comp - paused 0",
                                                         "INFO Comp - paused 1", "INFO Comp - after"}));
  EXPECT_EQ(writer->Part(), 0);
}

TEST_F(HostLogWriterTest, SizeListingAndDeletingCoverBothFamiliesAndArchives) {
  WriteFile(dir_ / kExtension.FileName(4, 0), 100, 50);
  WriteFile(dir_ / kApp.FileName(1, 0), 30, 50);
  WriteFile(dir_ / LogArchiveTemplate::Default.FileName(1), 20, 50);
  WriteFile(dir_ / "unrelated.txt", 1000, 50);
  auto writer = OpenWriter(kApp, kExtension, 256, 1024);
  Info(*writer, "pending");
  EXPECT_GT(writer->Used(), 0);
  // The seeded log files and archive hold 100 + 30 + 20 = 150 bytes. The current file is still
  // empty, as its line is in the buffer, and unrelated.txt matches no pattern.
  EXPECT_EQ(writer->TotalSize(), 150 + writer->Used());
  // The three seeded files and the current one, generation 2, which counts although it is empty.
  EXPECT_EQ(writer->ListFilePaths().size(), 4u);

  writer->DeleteOtherFiles();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{kApp.FileName(2, 0), "unrelated.txt"}));
  // This name is spelled out by hand in capitals instead of coming from FileName, and it must
  // still be recognised as generation 2, part 0.
  EXPECT_TRUE(writer->IsCurrentFile((dir_ / "APP_LOG_02_0000.LOG").string()));
  EXPECT_FALSE(writer->IsCurrentFile((dir_ / kApp.FileName(1, 0)).string()));
}

TEST_F(HostLogWriterTest, TheFileLogInterfaceSizesClearsAndExportsBothFamilies) {
  WriteFile(dir_ / kExtension.FileName(4, 0), 100, 50);
  auto writer = OpenWriter(kApp, kExtension, 256, 1024);
  // The calls go through the base interface, so this covers the forwarding to TotalSize,
  // CreateArchive and DeleteOtherFiles.
  foundation::FileLog& log = *writer;
  Info(*writer, "kept");
  writer->FlushNow();
  const int64_t before = log.LogSize();
  EXPECT_GT(before, 100);

  const auto archive = log.ExportLog();
  ASSERT_TRUE(archive.has_value());
  EXPECT_TRUE(fs::exists(*archive));

  log.ClearLog();
  EXPECT_LT(log.LogSize(), before);
  EXPECT_FALSE(fs::exists(dir_ / kExtension.FileName(4, 0)));
  EXPECT_TRUE(fs::exists(dir_ / kApp.FileName(writer->Generation(), 0)));
}

// Returns the exit code of a shell command, or -1 when it didn't exit normally, a value that no
// real exit code from 0 to 255 can equal.
int RunTool(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HostLogWriterTest, TwoProcessesShareTheDirectoryAndTheArchiveHoldsBoth) {
  WriteFile(dir_ / LogArchiveTemplate::Default.FileName(1), 20, 50);  // an earlier archive goes
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto extension = std::make_shared<HostLogWriter>();
    // At 1 MiB a part, the 50 short lines stay in part 0, the file looked up in the archive later.
    // The 16 MiB total keeps either process from removing old generations at start.
    extension->Open(kExtension, std::nullopt, dir_.string(), 64, 1 << 20, 1 << 24,
                    std::make_shared<foundation::DebugLogSink>());
    for (int i = 0; i < 50; ++i) Info(*extension, "extension line {0}", {i});
    extension->Close();
    ::_exit(0);
  }
  auto app = OpenWriter(kApp, kExtension, 64, 1 << 20, 1 << 24);
  for (int i = 0; i < 50; ++i) Info(*app, "app line {0}", {i});
  int status = 0;
  // The child closes its writer before it exits, so once this wait returns the extension's file is
  // complete and can be archived whole.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::optional<std::string> archive = app->CreateArchive();
  ASSERT_TRUE(archive);
  EXPECT_FALSE(fs::exists(dir_ / LogArchiveTemplate::Default.FileName(1)));
  struct stat info {};
  ASSERT_EQ(::stat(archive->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(RunTool("unzip -tq '" + *archive + "' >/dev/null"), 0);
  const fs::path listing = dir_ / "listing.txt";
  ASSERT_EQ(RunTool("unzip -Z1 '" + *archive + "' > '" + listing.string() + "'"), 0);
  const std::string names = ReadFile(listing);
  EXPECT_NE(names.find(kApp.FileName(0, 0)), std::string::npos) << names;
  EXPECT_NE(names.find(kExtension.FileName(0, 0)), std::string::npos) << names;
  // The archive holds the app's lines as flushed for it.
  const fs::path extracted = dir_ / "x";
  ASSERT_EQ(RunTool("unzip -q '" + *archive + "' -d '" + extracted.string() + "'"), 0);
  EXPECT_NE(ReadFile(extracted / kApp.FileName(0, 0)).find("app line 49"), std::string::npos);
  EXPECT_NE(ReadFile(extracted / kExtension.FileName(0, 0)).find("extension line 49"), std::string::npos);

  const fs::path extra = dir_ / "extra.txt";
  WriteFile(extra, 10);
  EXPECT_TRUE(app->AddToArchive(*archive, extra.string()));
  EXPECT_EQ(RunTool("unzip -tq '" + *archive + "' >/dev/null"), 0);
  // Adding to an archive that doesn't exist must fail rather than create one.
  EXPECT_FALSE(app->AddToArchive((dir_ / "missing.zip").string(), extra.string()));
}

TEST_F(HostLogWriterTest, ArchiveWithoutLogFilesDeletesEarlierArchivesAndGivesNone) {
  auto writer = OpenWriter(kApp, kExtension);
  writer->DeleteOtherFiles();
  writer->Close();
  // DeleteOtherFiles spares the file being written, so the test removes it by hand after Close to
  // leave no log file at all.
  fs::remove(dir_ / kApp.FileName(0, 0));
  WriteFile(dir_ / LogArchiveTemplate::Default.FileName(1), 20);
  EXPECT_FALSE(writer->CreateArchive());
  // An empty directory shows two things: the earlier archive was deleted although no new one
  // followed, and no empty archive was left behind.
  EXPECT_TRUE(fs::is_empty(dir_));
}

// A process that ends normally leaves its last buffered lines in the file, also when nothing flushed or
// closed the writer (the one installed as the process's log sink never is).
TEST_F(HostLogWriterTest, BufferedLinesReachTheFileWhenTheProcessEnds) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Kept for the life of the process, as the log keeps its installed sinks.
    auto* kept = new std::shared_ptr<HostLogWriter>(OpenWriter(kExtension, std::nullopt, 4096, 1 << 20));
    // The line is far smaller than the 4096-byte buffer, so it can't reach the file by filling it.
    Info(**kept, "the last line before the end");
    // std::exit runs the exit handlers and static destructors, which _exit would skip. It doesn't
    // unwind the stack, so the child doesn't reach TearDown and delete the directory that the
    // parent is about to check.
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto file = dir_ / kExtension.FileName(0, 0);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(LineBodies(file), std::vector<std::string>{"INFO Comp - the last line before the end"});
}

}  // namespace
}  // namespace tarvex::host
