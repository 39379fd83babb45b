#include "app/ui/broadcast_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/ui/ui_log.h"
#include "app/ui/ui_texts.h"
#include "host/core/broadcast_process_record.h"

extern char** environ;

namespace tarvex::app {

namespace {

// A descriptor of the process itself, so that a signal never reaches another process that got the pid
// after it; -1 when the process is gone (or the system has no such descriptors).
int OpenProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool SignalThrough(int descriptor, pid_t pid, int signal) {
  if (descriptor >= 0) return ::syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0) == 0;
  return ::kill(pid, signal) == 0;
}

}  // namespace

// The started extension, shared with the thread that collects it when it ends.
struct BroadcastLauncher::Child {
  Child(pid_t process, int processDescriptor) : pid(process), descriptor(processDescriptor) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (descriptor >= 0) ::close(descriptor);
  }
  const pid_t pid;
  const int descriptor;
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::optional<int> status;  // guarded by mutex; set once collected

  bool Ended() const {
    std::lock_guard lock(mutex);
    return status.has_value();
  }
};

std::filesystem::path BroadcastLauncher::ExtensionBesideSelf() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path(".") : self.parent_path()) / kExtensionExecutable;
}

std::string BroadcastLauncher::ConfirmationText(const LaunchTarget& target) {
  std::string where = target.Scheme;
  if (target.Port != 0) where += ":" + std::to_string(target.Port);
  // Each placeholder is replaced once, left to right, so a host's text is never read as a placeholder.
  const std::string format = UiTexts::Text(UiTexts::kConfirmMessage);
  std::string text;
  std::size_t from = 0;
  for (const auto& [placeholder, value] : {std::pair{"{0}", target.Address}, std::pair{"{1}", where}}) {
    const auto at = format.find(placeholder, from);
    if (at == std::string::npos) continue;
    text += format.substr(from, at - from) + value;
    from = at + 3;
  }
  return text + format.substr(from);
}

BroadcastLauncher::BroadcastLauncher(std::shared_ptr<platform::Alert> alert, std::filesystem::path executable,
                                     std::shared_ptr<foundation::ConfigStore> store)
    : alert_(std::move(alert)),
      executable_(std::move(executable)),
      store_(std::move(store)),
      logger_(foundation::LogSource::For(UiLog(), this)) {}

BroadcastLauncher::~BroadcastLauncher() { *alive_ = false; }

bool BroadcastLauncher::IsRunning() const { return child_ && !child_->Ended(); }

pid_t BroadcastLauncher::ProcessId() const { return IsRunning() ? child_->pid : 0; }

std::optional<pid_t> BroadcastLauncher::RunningExtension() const {
  if (IsRunning()) return child_->pid;
  if (!store_) return std::nullopt;
  if (const auto record = host::BroadcastProcessRecord::FindRunning(*store_)) return record->Pid;
  return std::nullopt;
}

std::optional<int> BroadcastLauncher::WaitForExit() {
  if (!child_) return std::nullopt;
  const auto child = std::move(child_);
  std::unique_lock lock(child->mutex);
  child->ended.wait(lock, [&] { return child->status.has_value(); });
  return child->status;
}

void BroadcastLauncher::Report(LaunchProblem::Kind what, std::string message) {
  Problem.Raise(LaunchProblem{what, std::move(message)});
}

void BroadcastLauncher::Tap(const LaunchTarget& target, LaunchIntent intent) {
  if (intent == LaunchIntent::kStop) {
    Stop();
    return;
  }
  if (const auto running = RunningExtension()) {
    // Never a second broadcast, and never a silent stop of the one the user did not ask to stop.
    logger_.Warning(kUiCategory, "A start was asked while the extension process {0} runs", static_cast<int32_t>(*running));
    Report(LaunchProblem::Kind::kAlreadyRunning, UiTexts::Text(UiTexts::kAlreadyRunning));
    return;
  }
  if (asking_) return;  // one question at a time
  if (target.Address.empty()) {
    logger_.Warning(kUiCategory, "No host to share with");
    return;
  }
  if (!alert_) return;
  asking_ = true;
  alert_->Ask(UiTexts::Text(UiTexts::kConfirmTitle), ConfirmationText(target), UiTexts::Text(UiTexts::kConfirmAccept),
              UiTexts::Text(UiTexts::kConfirmCancel),
              [this, alive = alive_](bool accepted) {
                if (!*alive) return;
                asking_ = false;
                if (!accepted) return;
                if (RunningExtension()) {
                  Report(LaunchProblem::Kind::kAlreadyRunning, UiTexts::Text(UiTexts::kAlreadyRunning));
                  return;
                }
                Launch();
              });
}

void BroadcastLauncher::Stop() {
  if (IsRunning()) {
    logger_.Trace(kUiCategory, "Stopping the extension process {0}", static_cast<int32_t>(child_->pid));
    SignalThrough(child_->descriptor, child_->pid, SIGTERM);
    return;
  }
  const auto record = store_ ? host::BroadcastProcessRecord::FindRunning(*store_) : std::nullopt;
  if (!record) {
    logger_.Trace(kUiCategory, "No extension process runs");
    return;
  }
  // The descriptor holds whichever process has the pid now: the start time tells it is still the recorded one.
  const int descriptor = OpenProcess(record->Pid);
  if (record->Runs()) {
    logger_.Trace(kUiCategory, "Stopping the recorded extension process {0}", static_cast<int32_t>(record->Pid));
    SignalThrough(descriptor, record->Pid, SIGTERM);
  }
  if (descriptor >= 0) ::close(descriptor);
}

void BroadcastLauncher::Launch() {
  const std::string path = executable_.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // The child starts with no blocked signals and default dispositions, whatever the UI toolkit set here.
  sigset_t none;
  sigset_t defaults;
  ::sigemptyset(&none);
  ::sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD}) ::sigaddset(&defaults, signal);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    logger_.Error(kUiCategory, "Cannot start the extension {0}: {1}", path, std::strerror(error));
    Report(LaunchProblem::Kind::kStartFailed,
           UiTexts::Text(UiTexts::kLaunchFailed) + std::strerror(error) + " (" + path + ")");
    return;
  }
  // Opened before anything collects the child, so it names this child and no later holder of the pid.
  child_ = std::make_shared<Child>(pid, OpenProcess(pid));
  // Collected when it ends, not at the next tap: an ended extension never lingers as a zombie.
  std::thread([child = child_] {
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(child->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(child->mutex);
    child->status = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    child->ended.notify_all();
  }).detach();
  logger_.Trace(kUiCategory, "Started the extension process {0}", static_cast<int32_t>(pid));
}

}  // namespace tarvex::app
