/*
 * Starts child processes with posix_spawnp and, for PeerProcess, carries their stdout back through
 * a pipe. Text read from the pipe collects in pending_, from which ReadLine, and WaitFor through
 * it, cut whole lines; Finish hands over whatever is left. HasExited and Finish set pid_ back to
 * -1 once they reap the child, so that later signals and waits cannot hit a process id the system
 * has reused.
 */
#include "foundation/testing/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace tarvex::foundation {

namespace {

pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd, const PeerProcess::Options& options = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.inputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.inputFile.c_str(), O_RDONLY, 0);
  }
  // The duplicate on stdout does not inherit the close-on-exec flag, so it survives in the child
  // while both original pipe ends close there. A negative stdoutFd leaves the parent's stdout in
  // place.
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  if (options.quietErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

PeerProcess::PeerProcess(const std::vector<std::string>& argv, const Options& options) {
  int fds[2];
  // Close-on-exec: the read end must not stay open in this or any later child.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The destructor does not run when this constructor throws, so both pipe ends are closed here.
  try {
    pid_ = Spawn(argv, fds[1], options);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // If the parent kept its write end open, reads would never see the end of the output.
  close(fds[1]);
  out_ = fds[0];
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // The process is gone, so the drain sees the end of its output.
  if (drain_.joinable()) drain_.join();
  if (out_ >= 0) close(out_);
}

void PeerProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

void PeerProcess::DrainOutput() {
  if (out_ < 0 || drain_.joinable()) return;
  pending_.clear();
  // The thread gets the descriptor by value and touches no member; the destructor joins it before
  // closing out_.
  drain_ = std::thread([fd = out_] {
    char chunk[4096];
    while (read(fd, chunk, sizeof chunk) > 0) {
    }
  });
}

// Looks for a buffered line before checking the clock, so a limit of 0 can still return one. With
// "a\r\nb" pending it returns "a" and keeps "b", which waits for its line end or for Finish.
std::optional<std::string> PeerProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto at = pending_.find('\n');
    if (at != std::string::npos) {
      std::string line = pending_.substr(0, at);
      pending_.erase(0, at + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // After a timeout or an interrupted poll the loop goes round again, and the remaining time
    // decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

// One deadline covers all the lines read, and lines that do not match are consumed. With prefix
// "port ", the line "port 80" answers "80".
std::optional<std::string> PeerProcess::WaitFor(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<std::string> line = ReadLine(left);
    if (!line) return std::nullopt;
    if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
  }
}

bool PeerProcess::HasExited() {
  if (pid_ <= 0) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return true;
}

// Reads to the end before waiting, because a child blocked on a full pipe would never exit. If
// HasExited has already reaped the child, the status it stored is returned.
int PeerProcess::Finish(std::string* output) {
  if (out_ >= 0) {
    char chunk[4096];
    ssize_t n;
    while ((n = read(out_, chunk, sizeof chunk)) > 0) pending_.append(chunk, static_cast<std::size_t>(n));
    close(out_);
    out_ = -1;
  }
  if (output) *output = std::move(pending_);
  pending_.clear();
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
  }
  return exitStatus_;
}

int RunCommand(const std::vector<std::string>& argv) {
  pid_t pid = Spawn(argv, -1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarvex::foundation
