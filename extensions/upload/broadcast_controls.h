#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tarvex::extensions {

// What the platform asks of a running broadcast from outside the process.
struct BroadcastCommands {
  std::function<void()> Finish;
  std::function<void()> Pause;
  std::function<void()> Resume;
};

// Turns signals into broadcast commands on a thread of its own: SIGTERM and SIGINT finish, SIGTSTP pauses,
// SIGCONT resumes. BlockSignals must run on the first thread before any other thread starts, so that every
// thread leaves these signals to the relay's sigwait (SIGTSTP then pauses the broadcast, not the process).
class SignalRelay {
 public:
  static void BlockSignals();

  explicit SignalRelay(BroadcastCommands commands);
  // Stops and joins the thread.
  ~SignalRelay();
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  // The relay's thread, for tests that direct a signal at it.
  pthread_t NativeHandle() { return thread_.native_handle(); }

 private:
  static sigset_t Signals();

  BroadcastCommands commands_;
  std::thread thread_;
};

// Reads command lines from a descriptor on a thread of its own: "finish", "pause", "resume"; other lines
// and lines over 64 characters are ignored with a note on stderr. Ends at the descriptor's end or when
// destroyed (it looks for the stop every 100 ms). The descriptor stays the caller's.
class ControlLineReader {
 public:
  ControlLineReader(int fd, BroadcastCommands commands);
  ~ControlLineReader();
  ControlLineReader(const ControlLineReader&) = delete;
  ControlLineReader& operator=(const ControlLineReader&) = delete;

 private:
  void Run(int fd);
  void Take(const std::string& line);

  BroadcastCommands commands_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tarvex::extensions
