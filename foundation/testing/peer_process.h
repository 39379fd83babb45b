#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::foundation {

// A child process that tests start as an outside peer: its stdout is read line by line (or whole, at its
// end), and a process still running is terminated (SIGTERM, then reaped) when the object goes away.
class PeerProcess {
 public:
  struct Options {
    // The file the process reads as stdin ("/dev/null" for none); empty: the test's own stdin.
    std::string inputFile;
    // Sends stderr to /dev/null instead of the test's own output.
    bool quietErrors = false;
  };

  explicit PeerProcess(const std::vector<std::string>& argv) : PeerProcess(argv, Options{}) {}
  PeerProcess(const std::vector<std::string>& argv, const Options& options);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The next line of stdout without its line end, or nothing when the process closed stdout or
  // `limit` passed first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  // Reads lines until one starts with `prefix`; answers the rest of that line.
  std::optional<std::string> WaitFor(const std::string& prefix, std::chrono::milliseconds limit);

  // Sends a signal to the process while it runs (SIGTERM: the clean stop a test checks the status of).
  void Signal(int signal);
  pid_t Pid() const { return pid_; }
  // True once the process has exited (it is then reaped); never waits.
  bool HasExited();
  // Reads what is left of stdout up to its end into `output` (when given), waits for the process to exit
  // and answers its exit status, or -1 when a signal ended it.
  int Finish(std::string* output = nullptr);
  // From now on, reads and drops whatever stdout brings, so that a talkative process never blocks on a full
  // pipe; no line can be read after this, and Finish must not be called.
  void DrainOutput();

 private:
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  int out_ = -1;
  std::string pending_;
  std::thread drain_;
};

// Runs a command to its end; answers its exit status.
int RunCommand(const std::vector<std::string>& argv);

}  // namespace tarvex::foundation
