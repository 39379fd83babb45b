/*
 * Tests the transfer folder on the real file system: how peer names are reduced, where files land,
 * and when they are kept or removed. Each test works in a temporary data folder of its own, which
 * the fixture creates before it and deletes after it. Streams are filled through the fixture's
 * Write helper, and kept files are read back from disk.
 */
#include "messaging/clipboard/clipboard_transfer_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarvex::messaging {
namespace {

namespace fs = std::filesystem;

class ClipboardTransferFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvex-clipboard-XXXXXX").string();
    // A fatal failure in SetUp keeps the test body from running without a data folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    data_ = pattern;
  }
  void TearDown() override { fs::remove_all(data_); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void Write(ClipboardWriteStream& stream, std::string_view text) {
    stream.WriteBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }

  fs::path data_;
};

// The last two cases test the length limit. The final one has 401 bytes, and byte 255 starts a new
// character, so the cut leaves 1 + 127 * 2 = 255 bytes.
TEST_F(ClipboardTransferFolderTest, PeerNamesAreCutToASafeBaseName) {
  struct Case {
    std::string peer;
    std::string base;
  } cases[] = {
      {"report.txt", "report.txt"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\windows\\win.ini", "win.ini"},
      {"C:\\Users\\me\\a.txt", "a.txt"},
      {"C:a.txt", "a.txt"},
      {"/etc/shadow", "shadow"},
      {"\\\\server\\share\\b.doc", "b.doc"},
      {"dir/..", "dir"},
      {"..", "file"},
      {".", "file"},
      {"", "file"},
      {"a/", "a"},
      {std::string("bad\x01\x1f\x7fname\n.txt"), "badname.txt"},
      {"C:", "file"},
      {"..hidden", "..hidden"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {std::string(300, 'n'), std::string(255, 'n')},
      // A cut never splits a character: 127 two-byte characters fill 254 bytes.
      {std::string(1, 'x') + [] { std::string s; for (int i = 0; i < 200; ++i) s += "\xc3\xa9"; return s; }(),
       std::string(1, 'x') + [] { std::string s; for (int i = 0; i < 127; ++i) s += "\xc3\xa9"; return s; }()},
  };
  // The peer's name is added to the failure message to show which case failed.
  for (const auto& c : cases) EXPECT_EQ(ClipboardTransferFolder::SafeBaseName(c.peer), c.base) << c.peer;
}

TEST_F(ClipboardTransferFolderTest, EachTransferGetsItsOwnPrivateFolderInsideTheDataFolder) {
  ClipboardTransferFolder first(data_);
  ClipboardTransferFolder second(data_);
  EXPECT_NE(first.Path(), second.Path());
  EXPECT_EQ(first.Path().parent_path(), data_ / ClipboardTransferFolder::kParentName);
  struct stat info {};
  ASSERT_EQ(::stat(first.Path().c_str(), &info), 0);
  // The mask removes the file type bits from st_mode and leaves only the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ClipboardTransferFolderTest, APeerNameWithParentStepsLandsInsideTheTransferFolder) {
  ClipboardTransferFolder folder(data_);
  auto stream = folder.CreateFile("../../../escape.txt", 100);
  EXPECT_EQ(stream->Path(), folder.Path() / "escape.txt");
  Write(*stream, "inside");
  stream->Finish(true);
  EXPECT_EQ(Read(folder.Path() / "escape.txt"), "inside");
  // Two levels above the transfer folder are checked as well: the data folder, and the parent
  // folder that all transfers share.
  EXPECT_FALSE(fs::exists(data_ / "escape.txt"));
  EXPECT_FALSE(fs::exists(data_ / ClipboardTransferFolder::kParentName / "escape.txt"));
}

TEST_F(ClipboardTransferFolderTest, AnExistingLinkOrFileIsNeverWrittenThrough) {
  ClipboardTransferFolder folder(data_);
  const fs::path target = data_ / "target.txt";
  std::ofstream(target) << "original";
  // The link takes the first name CreateFile will try. Opening it for writing would change
  // target.txt.
  fs::create_symlink(target, folder.Path() / "a.txt");

  auto stream = folder.CreateFile("a.txt", 100);
  Write(*stream, "new");
  stream->Finish(true);
  // "x/a.txt" reduces to the same base name. By now both "a.txt" and "a (2).txt" exist, so this
  // file becomes "a (3).txt". It is kept although nothing was written.
  auto again = folder.CreateFile("x/a.txt", 100);
  again->Finish(true);

  EXPECT_EQ(Read(target), "original");
  EXPECT_EQ(Read(folder.Path() / "a (2).txt"), "new");
  EXPECT_TRUE(fs::exists(folder.Path() / "a (3).txt"));
}

TEST_F(ClipboardTransferFolderTest, AWriteBeyondTheLimitIsRefusedAndAnUnfinishedFileIsRemoved) {
  ClipboardTransferFolder folder(data_);
  {
    auto stream = folder.CreateFile("big.bin", 5);
    // Exactly 5 bytes fit the limit, and only the sixth is refused. The stream then leaves its
    // scope without Finish, which must remove the file.
    Write(*stream, "12345");
    EXPECT_THROW(Write(*stream, "6"), std::length_error);
  }
  EXPECT_FALSE(fs::exists(folder.Path() / "big.bin"));

  auto discarded = folder.CreateFile("short.bin", 5);
  Write(*discarded, "12");
  discarded->Finish(false);
  EXPECT_FALSE(fs::exists(folder.Path() / "short.bin"));
  // std::length_error is also a logic_error, but 2 + 1 bytes stay within the limit of 5, so the
  // exception expected here is the one for a finished stream.
  EXPECT_THROW(Write(*discarded, "3"), std::logic_error);
}

TEST_F(ClipboardTransferFolderTest, AStreamOutlivesItsFolderObject) {
  std::unique_ptr<ClipboardWriteStream> stream;
  fs::path path;
  {
    ClipboardTransferFolder folder(data_);
    path = folder.Path();
    stream = folder.CreateFile("late.txt", 10);
  }
  Write(*stream, "abc");
  // Discarding is the case that needs the folder's descriptor, which the stream must have kept
  // open after the folder object was destroyed.
  stream->Finish(false);
  EXPECT_FALSE(fs::exists(path / "late.txt"));
}

}  // namespace
}  // namespace tarvex::messaging
