#include "foundation/common/exit_joined_thread.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace tarvex::foundation {
namespace {

// A child process starts work that outlasts its main, then exits at once: the exit waits for the work.
// (A detached thread would be cut off by the exit, its line never written.)
TEST(ExitJoinedThreadTest, TheProcessExitWaitsForTheWorkToFinish) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    const int out = ends[1];
    StartExitJoinedThread([out] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      (void)!::write(out, "done", 4);
    });
    std::exit(0);
  }
  ::close(ends[1]);
  std::string received;
  char buffer[16];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
  ::close(ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(received, "done");
}

}  // namespace
}  // namespace tarvex::foundation
