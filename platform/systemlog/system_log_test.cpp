/*
 * Runs the system log against a datagram socket and a pipe that stand in for journald and the
 * error stream. Tests write an entry, then read back what arrived on either side and compare it
 * with the expected fields or text. A test that wants the journal must bind the socket before it
 * constructs the log, because the constructor looks for it only once.
 */
#include "platform/systemlog/system_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarvex::platform {
namespace {

// Decodes one journal datagram into its fields; fails the test on a malformed entry.
std::map<std::string, std::string> DecodeEntry(const std::string& entry) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < entry.size()) {
    // Whichever separator comes first tells the form: '=' starts a text value, a line feed starts
    // a length-prefixed one. A later '=' therefore stays part of the value.
    const size_t end = entry.find_first_of("=\n", at);
    EXPECT_NE(end, std::string::npos);
    // The ASSERT macros need a function returning void, so this helper records the failure with
    // EXPECT and leaves the loop by hand.
    if (end == std::string::npos) break;
    const std::string key = entry.substr(at, end - at);
    if (entry[end] == '=') {
      const size_t lineEnd = entry.find('\n', end);
      EXPECT_NE(lineEnd, std::string::npos);
      fields[key] = entry.substr(end + 1, lineEnd - end - 1);
      at = lineEnd + 1;
    } else {
      EXPECT_LE(end + 9, entry.size());
      uint64_t size = 0;
      // The length is little-endian, so it is built from the last byte down. For the key MESSAGE
      // at 0, end is 7, the length fills bytes 8 to 15 and the value starts at 16; a 3-byte value
      // puts the closing line feed at 19 and the next field at 20.
      for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<uint8_t>(entry[end + 1 + i]);
      EXPECT_LE(end + 9 + size + 1, entry.size());
      fields[key] = entry.substr(end + 9, size);
      EXPECT_EQ(entry[end + 9 + size], '\n');
      at = end + 9 + size + 1;
    }
  }
  return fields;
}

// Gives each test its own directory and pipe. No socket exists at socketPath_ until BindJournal
// runs, so tests that skip it exercise the error stream.
class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/systemlog-XXXXXX";
    // mkdtemp replaces the X characters in the array itself, which is why the pattern is a
    // writable local and is copied only afterwards.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    socketPath_ = dir_ + "/journal.socket";
    // The write end stays open in the test, so a blocking read would wait for ever once the pipe
    // is empty. With O_NONBLOCK it fails instead and ends the read loop.
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  void TearDown() override {
    if (journalFd_ >= 0) ::close(journalFd_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    std::filesystem::remove_all(dir_);
  }

  void BindJournal() {
    journalFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(journalFd_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(journalFd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Room for the largest datagram the tests send.
    const int size = 1 << 20;
    ::setsockopt(journalFd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  // Receives one entry: the datagram, or the content of a memory file passed with it.
  std::string ReceiveEntry() {
    std::string buffer(1 << 20, '\0');
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The log sends before Write returns, so the datagram is already queued. MSG_DONTWAIT turns a
    // missing entry into an empty string instead of a hang.
    const ssize_t n = ::recvmsg(journalFd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) return {};
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header && header->cmsg_type == SCM_RIGHTS) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
      // The write seal must be set before the content is handed over, as journald would demand.
      EXPECT_NE(::fcntl(fd, F_GET_SEALS) & F_SEAL_WRITE, 0);
      std::string content;
      char chunk[65536];
      ssize_t r;
      // A passed descriptor shares its file offset with the sender's, which stands at the end
      // after writing. Reading at explicit offsets from 0 gets the content anyway.
      while ((r = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(content.size()))) > 0) {
        content.append(chunk, static_cast<size_t>(r));
      }
      ::close(fd);
      return content;
    }
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }

  std::string ReadErrorStream() {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(pipe_[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    return text;
  }

  std::string dir_;
  std::string socketPath_;
  int journalFd_ = -1;
  int pipe_[2] = {-1, -1};
};

TEST_F(SystemLogTest, JournalEntriesCarryMessageAndPriority) {
  BindJournal();
  SystemLog log(socketPath_, pipe_[1]);
  ASSERT_TRUE(log.UsesJournal());

  struct Case {
    int32_t priority;
    std::string message;
  };
  // The rows cover separators inside a value, an empty value, line feeds that force the
  // length-prefixed form, and a NUL. The explicit length 13 keeps the text after the NUL, which a
  // plain literal would lose.
  const std::vector<Case> cases = {
      {3, "error line"},
      {4, "warning line"},
      {6, "info line with = and ; inside"},
      {7, ""},
      {3, "exception text\n   at frame one\n   at frame two"},
      {6, std::string("embedded\0zero", 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_TRUE(log.Write(c.priority, c.message));
    const auto fields = DecodeEntry(ReceiveEntry());
    // Write supplies two fields and Send adds the identifier as the third.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields.at("MESSAGE"), c.message);
    EXPECT_EQ(fields.at("PRIORITY"), std::to_string(c.priority));
    // The identifier is the file name of the running program, so renaming the test binary breaks
    // this line.
    EXPECT_EQ(fields.at("SYSLOG_IDENTIFIER"), "platform_systemlog_test");
  }
  EXPECT_EQ(ReadErrorStream(), "");
}

TEST_F(SystemLogTest, OversizedEntryTravelsAsSealedMemoryFile) {
  BindJournal();
  SystemLog log(socketPath_, pipe_[1]);
  // Larger than any datagram the kernel accepts on a local socket.
  std::string message(8 << 20, 'x');
  // The line feed selects the length-prefixed form, so a length of several bytes is tested too:
  // 8388608 is 0x800000, whose third byte is 0x80.
  message[100] = '\n';
  ASSERT_TRUE(log.Write(6, message));
  const auto fields = DecodeEntry(ReceiveEntry());
  EXPECT_EQ(fields.at("MESSAGE"), message);
  EXPECT_EQ(fields.at("PRIORITY"), "6");
}

TEST_F(SystemLogTest, InvalidKeysAreLeftOut) {
  EXPECT_TRUE(SystemLog::IsValidKey("MESSAGE"));
  EXPECT_TRUE(SystemLog::IsValidKey("CODE_LINE2"));
  for (const char* key : {"", "_PID", "message", "A=B", "A\nB", "MES SAGE"}) {
    EXPECT_FALSE(SystemLog::IsValidKey(key)) << key;
  }
  // The valid field stands between two refused ones, which shows that a bad key drops its own
  // field and not the rest of the entry.
  const SystemLogField fields[] = {{"_PID", "1"}, {"MESSAGE", "m"}, {"bad", "x"}};
  EXPECT_EQ(SystemLog::EncodeEntry(fields), "MESSAGE=m\n");
}

TEST_F(SystemLogTest, WithoutJournalSocketEachEntryIsOneErrorStreamLine) {
  SystemLog log(socketPath_, pipe_[1]);
  EXPECT_FALSE(log.UsesJournal());
  EXPECT_TRUE(log.Write(3, "first"));
  EXPECT_TRUE(log.Write(7, "second"));
  EXPECT_EQ(ReadErrorStream(), "<3>first\n<7>second\n");
}

TEST_F(SystemLogTest, EveryErrorStreamLineOfAnEntryCarriesItsPriority) {
  // journald reads each line of the stream as an entry of its own, so a line without the prefix would take the
  // stream's default and a line of peer text starting "<0>" would claim the emergency level.
  struct Case {
    const char* name;
    std::string_view message;
    const char* expected;
  };
  // The length 21 is given because the second message holds a NUL. Its forged prefixes remain, but
  // as plain text after the real "<6>".
  const Case cases[] = {
      {"several lines", "first\nsecond\n", "<6>first\n<6>second\n<6>\n"},
      {"forged priority", std::string_view("peer\n<0>forged\0<1>too", 21), "<6>peer\n<6><0>forged\n<6><1>too\n"},
  };
  for (const Case& c : cases) {
    SystemLog log(socketPath_, pipe_[1]);
    EXPECT_TRUE(log.Write(6, c.message)) << c.name;
    EXPECT_EQ(ReadErrorStream(), c.expected) << c.name;
  }
}

TEST_F(SystemLogTest, PathThatIsNotASocketUsesErrorStream) {
  // The path exists but is a regular file, so the constructor's check of the file type, not a
  // missing path, must turn the journal down.
  const std::string file = dir_ + "/plain";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  SystemLog log(file, pipe_[1]);
  EXPECT_FALSE(log.UsesJournal());
  EXPECT_TRUE(log.Write(4, "w"));
  EXPECT_EQ(ReadErrorStream(), "<4>w\n");
}

TEST_F(SystemLogTest, JournalGoneAfterStartFallsBackToErrorStream) {
  BindJournal();
  SystemLog log(socketPath_, pipe_[1]);
  ASSERT_TRUE(log.UsesJournal());
  ::close(journalFd_);
  // Stops TearDown from closing the same descriptor number a second time.
  journalFd_ = -1;
  ::unlink(socketPath_.c_str());
  // The log still holds its own socket and still tries the journal first; the send fails because
  // the path is gone, and the same call then writes to the pipe.
  EXPECT_TRUE(log.Write(6, "still written"));
  EXPECT_EQ(ReadErrorStream(), "<6>still written\n");
}

TEST_F(SystemLogTest, NothingTakesTheEntryReportsFalseWithoutThrowing) {
  // No socket exists at the path and the stream descriptor is negative, so both ways out are
  // closed.
  SystemLog log(socketPath_, -1);
  EXPECT_FALSE(log.Write(3, "lost"));
}

}  // namespace
}  // namespace tarvex::platform
