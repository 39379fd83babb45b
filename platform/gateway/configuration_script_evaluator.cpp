/*
 * Runs one helper process per Evaluate call: the script goes to its standard input, the answer
 * comes back on its standard output, and its exit status decides between the answer and a
 * GatewayError. A single poll loop sends, receives and watches for the exit under one deadline, so
 * neither side can block the other. Descriptor and Child own the channels and the process, which
 * lets the code throw at any point while they close, kill and reap. The constructor settles the
 * helper path once; everything else a call changes is local to it.
 */
#include "platform/gateway/configuration_script_evaluator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/gateway/gateway_error.h"

namespace tarvex::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The helper installed beside the running executable: a path fixed at build time would run whatever lies
// there later, and would not move with an installed program.
std::string FindHelper() {
  std::error_code error;
  // The error_code overload turns a failed read of the link into an empty path, which Evaluate
  // reports as a helper that is not installed.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path beside = self.parent_path() / ConfigurationScriptEvaluator::kHelperName;
  return ::access(beside.c_str(), X_OK) == 0 ? beside.string() : std::string();
}

// Sole owner of a descriptor, with -1 for none. Copying is deleted because two owners would close
// the same number twice, possibly after the system had given it to another file.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Hands out the raw slot without closing what it holds, so it is for filling an empty Descriptor
  // only.
  int* Out() { return &fd_; }

 private:
  int fd_ = -1;
};

// Kills and reaps the child on every way out that has not reaped it.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the process number can be reused, so it is forgotten here and the destructor
    // cannot signal a stranger.
    pid_ = -1;
  }
  // True once the child has exited; its status is then in `status` and nothing is left to reap.
  bool TryReap(int& status) {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

 private:
  pid_t pid_;
};

}  // namespace

// helperPath_ is computed from options_, so options_ must stay declared before it in the class.
ConfigurationScriptEvaluator::ConfigurationScriptEvaluator(Options options)
    : options_(std::move(options)),
      helperPath_(options_.helperPath.empty() ? FindHelper() : options_.helperPath) {}

std::string ConfigurationScriptEvaluator::Evaluate(std::string_view script, std::string_view url,
                                                   std::string_view host) const {
  if (script.size() > options_.maxScriptBytes) throw GatewayError("configuration script too large");
  if (helperPath_.empty()) throw GatewayError("the configuration script helper is not installed");

  // The script goes in through a socket so that a child that exits early cannot raise SIGPIPE here.
  int pair[2];
  // Close-on-exec keeps these ends out of helpers that other threads start meanwhile; a stray copy
  // of a writing end would hold back the end of file its reader waits for.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw GatewayError("cannot create the script channel");
  }
  Descriptor scriptOut(pair[0]);
  Descriptor scriptIn(pair[1]);
  Descriptor resultIn;
  Descriptor resultOut;
  {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw GatewayError("cannot create the result channel");
    *resultIn.Out() = fds[0];
    *resultOut.Out() = fds[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lack the close-on-exec flag, so 0 and 1 survive into the helper while
  // the original descriptors close.
  posix_spawn_file_actions_adddup2(&actions, scriptIn.Get(), 0);
  posix_spawn_file_actions_adddup2(&actions, resultOut.Get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The signal mask and ignored signals pass through exec. The empty mask and the default SIGPIPE
  // free the helper from whatever the calling thread had set.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The arguments must be zero-terminated and writable, which a string_view does not promise,
  // hence the copies.
  std::string urlArg(url);
  std::string hostArg(host);
  std::string helper = helperPath_;
  char* argv[] = {helper.data(), urlArg.data(), hostArg.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) throw GatewayError("cannot start the configuration script helper");
  Child child(pid);
  // The parent must drop its copies of the child's ends: with resultOut still open here, the read
  // below would never see the end of the output and each call would run into the time limit.
  scriptIn.Reset();
  resultOut.Reset();

  // A process descriptor lets the wait for the child's exit join the same poll; without one (old kernels)
  // the loop looks for the exit every few milliseconds.
  Descriptor exitSignal(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  const Clock::time_point deadline = Clock::now() + options_.timeLimit;
  ::fcntl(scriptOut.Get(), F_SETFL, O_NONBLOCK);
  ::fcntl(resultIn.Get(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  std::string result;
  bool exited = false;
  int status = 0;
  if (script.empty()) scriptOut.Reset();
  // Both conditions are needed: output can remain in the pipe after the exit, and the helper can
  // close its output before it exits.
  while (resultIn.Get() >= 0 || !exited) {
    // The cast cuts off fractions, so less than a whole millisecond left counts as expired. The
    // throw then kills the child through its destructor.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw GatewayError("configuration script ran past its time limit");
    pollfd fds[3];
    nfds_t count = 0;
    // Closed channels are left out, so an index in fds does not identify a channel; the loop below
    // compares descriptor values instead.
    const auto add = [&](int fd, short events) {
      if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
    };
    add(resultIn.Get(), POLLIN);
    add(scriptOut.Get(), POLLOUT);
    // The process descriptor stays readable after the exit, so polling it again would make the
    // loop spin while output is still being read.
    if (!exited) add(exitSignal.Get(), POLLIN);
    const int timeout =
        exited || exitSignal.Get() >= 0 ? static_cast<int>(left) : std::min<int>(static_cast<int>(left), 5);
    if (::poll(fds, count, timeout) < 0 && errno != EINTR)
      throw GatewayError("cannot wait for the configuration script");
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == scriptOut.Get()) {
        // A send may take only part: of 100000 bytes with 65536 taken, the next round sends the
        // last 34464. Closing after the last byte is what tells the helper that the script is
        // complete.
        const ssize_t n =
            ::send(scriptOut.Get(), script.data() + written, script.size() - written, MSG_NOSIGNAL);
        if (n > 0) written += static_cast<size_t>(n);
        // A child that stopped reading failed early: its exit status tells why.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == script.size()) scriptOut.Reset();
      } else if (fds[i].fd == resultIn.Get()) {
        char buffer[4096];
        const ssize_t n = ::read(resultIn.Get(), buffer, sizeof buffer);
        if (n > 0) {
          result.append(buffer, static_cast<size_t>(n));
          // The cap is tested after the append, so the text exceeds it by at most one 4096-byte
          // read before the call fails.
          if (result.size() > options_.maxResultBytes)
            throw GatewayError("configuration script answered too much");
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          resultIn.Reset();
        }
      }
    }
    if (!exited) exited = child.TryReap(status);
  }
  if (!WIFEXITED(status)) throw GatewayError("configuration script helper was stopped by a signal");
  // Only status 0 returns the collected text; output from a helper that ended otherwise is
  // dropped. The numbers 3 and 4 must agree with the helper's own exit codes.
  switch (WEXITSTATUS(status)) {
    case 0:
      return result;
    case 3:
      throw GatewayError("configuration script does not parse");
    case 4:
      throw GatewayError("configuration script gave no answer");
    default:
      throw GatewayError("configuration script helper failed");
  }
}

}  // namespace tarvex::platform
