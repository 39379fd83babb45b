/*
 * Checks IosLogSink from the receiving end. The fixture binds a datagram socket in a temporary
 * directory, points a sink at it and decodes what arrives into a map of fields, so the tests
 * compare the entries actually sent. Sending and receiving happen on one thread: a test logs first
 * and then calls Receive, which takes one entry per call. The tests without the fixture cover the
 * priority table and the behaviour when the socket can't be reached.
 */
#include "foundation/platform/ios_log_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "foundation/errors/port_exception.h"
#include "foundation/logging/log.h"
#include "foundation/logging/log_component.h"

namespace tarvex::foundation {
namespace {

// A journal socket of the test's own, and a decoder of the entries it receives (values without line feeds
// use KEY=value; those with line feeds the length-prefixed form).
class JournalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ioslogsink-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string path = dir_ + "/journal.socket";
    // A datagram socket keeps entry boundaries, so one recv yields exactly one log entry.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-initialised and the last byte is never copied over, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The socket must be bound before anything is logged. The -1 leaves no fallback stream, so a
    // line can only show up here.
    sink_ = std::make_shared<IosLogSink>(std::make_shared<platform::SystemLog>(path, -1));
  }
  void TearDown() override {
    ::close(fd_);
    // Closing a Unix socket leaves its file behind; removing the directory takes it along.
    std::filesystem::remove_all(dir_);
  }

  // Takes the next queued entry, or gives an empty map when none is waiting, which lets a test
  // assert that nothing more was sent.
  std::map<std::string, std::string> Receive() {
    std::string entry(1 << 16, '\0');
    // Without MSG_DONTWAIT a test whose line was never sent would hang instead of failing.
    const ssize_t n = ::recv(fd_, entry.data(), entry.size(), MSG_DONTWAIT);
    std::map<std::string, std::string> fields;
    if (n <= 0) return fields;
    entry.resize(static_cast<size_t>(n));
    size_t at = 0;
    while (at < entry.size()) {
      // Whichever of '=' and line feed comes first after the key tells which form the field has.
      const size_t end = entry.find_first_of("=\n", at);
      const std::string key = entry.substr(at, end - at);
      if (entry[end] == '=') {
        const size_t lineEnd = entry.find('\n', end);
        fields[key] = entry.substr(end + 1, lineEnd - end - 1);
        at = lineEnd + 1;
      } else {
        uint64_t size = 0;
        // The eight bytes after the key's line feed are the value's length. With key MESSAGE, end
        // is 7, the length fills bytes 8 to 15 and the value starts at 16, which is end + 9; a
        // 5-byte value and its closing line feed put the next key at 22.
        std::memcpy(&size, entry.data() + end + 1, 8);
        fields[key] = entry.substr(end + 9, size);
        at = end + 9 + size + 1;
      }
    }
    return fields;
  }

  std::string dir_;
  int fd_ = -1;
  std::shared_ptr<IosLogSink> sink_;
};

TEST_F(JournalFixture, EachMemberSendsItsPriority) {
  // The second argument looks like a placeholder itself, to show that argument text is inserted as
  // it is.
  const LogArgument args[] = {LogArgument(42), LogArgument("peer {0} text")};
  struct Case {
    std::function<void()> call;
    std::string priority;
  };
  const std::vector<Case> cases = {
      {[&] { sink_->Error("Comp", 7, "value {0} from {1}", args); }, "3"},
      {[&] { sink_->Warning("Comp", 7, "value {0} from {1}", args); }, "4"},
      {[&] { sink_->Info("Comp", 7, "value {0} from {1}", args); }, "6"},
      {[&] { sink_->Debug("Comp", 7, "value {0} from {1}", args); }, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.priority);
    c.call();
    // Receiving inside the loop pairs each entry with the call that sent it.
    const auto fields = Receive();
    EXPECT_EQ(fields.at("PRIORITY"), c.priority);
    EXPECT_EQ(fields.at("MESSAGE"), "[7] Comp: value 42 from peer {0} text");
  }
}

TEST_F(JournalFixture, PlainFormatWithoutArgumentsIsWrittenUnchanged) {
  // The unclosed brace must survive both formatting passes, that of the text and that of the whole
  // line.
  sink_->Debug("Comp", 1, "00 01 02 {not a placeholder", {});
  EXPECT_EQ(Receive().at("MESSAGE"), "[1] Comp: 00 01 02 {not a placeholder");
}

TEST_F(JournalFixture, ExceptionCarriesMessageAndTraceAtPriority3) {
  try {
    try {
      throw std::runtime_error("inner cause");
    } catch (...) {
      // Thrown inside the handler because std::current_exception is only set while an exception is
      // being handled.
      throw PortException("outer failure", std::current_exception());
    }
  } catch (const std::exception& e) {
    sink_->Exception("Comp", 9, e);
  }
  const auto fields = Receive();
  EXPECT_EQ(fields.at("PRIORITY"), "3");
  const std::string& message = fields.at("MESSAGE");
  // rfind with position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(message.rfind("[9] Comp: Exception: outer failure\n", 0), 0u) << message;
  EXPECT_NE(message.find("tarvex::foundation::PortException"), std::string::npos) << message;
  EXPECT_NE(message.find("std::runtime_error: inner cause"), std::string::npos) << message;
}

TEST_F(JournalFixture, InstalledAsTheProcessSinkLinesPassTheGates) {
  // The level belongs to the whole process, so it is put back for the tests that follow.
  const int32_t savedLevel = Log::Level();
  Log::SetSink(sink_);
  Log::SetLevel(2);
  static const LogComponent component("GateComponent");
  // At level 2 the Info line is held back and the Warning passes, so the first entry received must
  // be the one with priority 4.
  component.Info("not written");
  component.Warning("written {0}", 1);
  Log::SetLevel(savedLevel);
  const auto fields = Receive();
  EXPECT_EQ(fields.at("PRIORITY"), "4");
  // Searched for and not compared whole, because the line starts with a thread id the test doesn't
  // choose.
  EXPECT_NE(fields.at("MESSAGE").find("GateComponent: written 1"), std::string::npos);
  EXPECT_TRUE(Receive().empty());
}

TEST(IosLogSinkTest, LevelTextTable) {
  for (int32_t p = 0; p < 8; ++p) EXPECT_EQ(IosLogSink::LevelText(p), std::to_string(p));
  for (int32_t p : {-1, 8, 1000}) EXPECT_EQ(IosLogSink::LevelText(p), IosLogSink::LevelText(6));
}

TEST(IosLogSinkTest, WithoutJournalEachLineGoesToTheErrorStream) {
  int fds[2];
  // Non-blocking, so that reading an empty pipe fails at once instead of waiting.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  IosLogSink sink(std::make_shared<platform::SystemLog>("/nonexistent/journal.socket", fds[1]));
  sink.Warning("Comp", 3, "w", {});
  char buffer[256] = {};
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  // On the fallback stream the priority becomes a prefix in angle brackets and the line ends with
  // a line feed.
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "<4>[3] Comp: w\n");
  ::close(fds[0]);
  ::close(fds[1]);
  // With nowhere to write, a line is dropped without reaching the caller.
  IosLogSink nowhere(std::make_shared<platform::SystemLog>("/nonexistent/journal.socket", -1));
  EXPECT_NO_THROW(nowhere.Error("Comp", 3, "lost", {}));
}

}  // namespace
}  // namespace tarvex::foundation
