/*
 * Turns process signals and text lines from a descriptor into calls of the same three kinds of
 * command. Each source calls its commands on its own thread, so they must be fit to run there.
 * Both destructors join that thread: no command runs afterwards, and a command must not destroy
 * the object that is calling it.
 */
#include "extensions/upload/broadcast_controls.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace tarvex::extensions {
namespace {

// Sent to the relay's own thread to end it.
constexpr int kQuitSignal = SIGUSR2;

// An unset command is skipped, since calling an empty std::function throws.
void Call(const std::function<void()>& command) {
  if (command) command();
}

}  // namespace

sigset_t SignalRelay::Signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGTSTP, SIGCONT, kQuitSignal}) sigaddset(&signals, signal);
  return signals;
}

void SignalRelay::BlockSignals() {
  const sigset_t signals = Signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

SignalRelay::SignalRelay(BroadcastCommands commands) : commands_(std::move(commands)) {
  // The thread blocks the signals itself, so that they reach it through sigwait whichever thread made it.
  BlockSignals();
  thread_ = std::thread([this] {
    const sigset_t signals = Signals();
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      if (signal == kQuitSignal) return;
      if (signal == SIGTERM || signal == SIGINT) Call(commands_.Finish);
      else if (signal == SIGTSTP) Call(commands_.Pause);
      else if (signal == SIGCONT) Call(commands_.Resume);
    }
  });
}

SignalRelay::~SignalRelay() {
  // The signal is blocked in that thread, so it stays pending while a command runs and the next
  // sigwait takes it.
  pthread_kill(thread_.native_handle(), kQuitSignal);
  thread_.join();
}

// thread_ is declared last in the class, so commands_ and stop_ are ready before Run starts using
// them.
ControlLineReader::ControlLineReader(int fd, BroadcastCommands commands)
    : commands_(std::move(commands)), thread_([this, fd] { Run(fd); }) {}

ControlLineReader::~ControlLineReader() {
  stop_ = true;
  thread_.join();
}

void ControlLineReader::Run(int fd) {
  // Both outlive a single read, because a line may arrive in pieces: "fin" and then "ish\n" make
  // one "finish".
  std::string line;
  bool overlong = false;
  while (!stop_.load()) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) return;  // the writer has gone: no more commands
    for (ssize_t i = 0; i < count; ++i) {
      if (buffer[i] != '\n') {
        // The 65th character marks the line overlong; the rest is dropped up to the newline, which
        // keeps memory bounded.
        if (line.size() < 64) line.push_back(buffer[i]);
        else overlong = true;
        continue;
      }
      if (overlong) std::fprintf(stderr, "overlong control line ignored\n");
      else Take(line);
      line.clear();
      overlong = false;
    }
  }
}

void ControlLineReader::Take(const std::string& line) {
  if (line == "finish") Call(commands_.Finish);
  else if (line == "pause") Call(commands_.Pause);
  else if (line == "resume") Call(commands_.Resume);
  else std::fprintf(stderr, "unknown control line ignored\n");
}

}  // namespace tarvex::extensions
