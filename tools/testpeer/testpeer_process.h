#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

// The tests' handle on the test peer program (TARVEX_TESTPEER names it).
namespace tarvex::tools {

using namespace std::chrono_literals;
inline constexpr auto kPeerLimit = 20s;

// The peer program as a child process, its standard output and error gathered as one text.
class PeerProcess {
 public:
  PeerProcess(std::vector<std::string> arguments, const std::filesystem::path& home) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    arguments.insert(arguments.begin(), TARVEX_TESTPEER);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The peer's configuration store and log stay in the test's folder.
    std::vector<std::string> variables{"TARVEX_APP_GROUP_HOME=" + (home / "groups").string(),
                                       "XDG_CONFIG_HOME=" + (home / "config").string(),
                                       "HOME=" + home.string()};
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (!v.starts_with("TARVEX_APP_GROUP_HOME=") && !v.starts_with("XDG_CONFIG_HOME=") && !v.starts_with("HOME=")) {
        variables.emplace_back(v);
      }
    }
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (error != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start the test peer");
    }
    reader_ = std::thread([this, fd = out[0]] {
      char chunk[512];
      ssize_t n;
      while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        std::lock_guard lock(mutex_);
        output_.append(chunk, static_cast<size_t>(n));
        changed_.notify_all();
      }
      ::close(fd);
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~PeerProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // Waits for a text in the output; false when the output ended or the limit passed first.
  bool WaitFor(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPeerLimit, [&] { return output_.find(text) != std::string::npos || ended_; }) &&
           output_.find(text) != std::string::npos;
  }
  std::string Output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // The port of the "listening" line.
  int32_t Port() {
    if (!WaitFor(" port ")) return -1;
    const std::string text = Output();
    return std::atoi(text.c_str() + text.find(" port ") + 6);
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  // The exit status, or -1 when it did not end within the limit (or died of a signal). A second call gives
  // the status again: the process was collected by the first.
  int Wait() {
    if (waited_) return status_;
    for (auto until = std::chrono::steady_clock::now() + kPeerLimit; std::chrono::steady_clock::now() < until;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        if (reader_.joinable()) reader_.join();
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
};

}  // namespace tarvex::tools
