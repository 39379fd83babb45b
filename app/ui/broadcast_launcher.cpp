#include "app/ui/broadcast_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/ui/ui_log.h"
#include "app/ui/ui_texts.h"

extern char** environ;

namespace tarvex::app {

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

BroadcastLauncher::BroadcastLauncher(std::shared_ptr<platform::Alert> alert, std::filesystem::path executable)
    : alert_(std::move(alert)), executable_(std::move(executable)), logger_(foundation::LogSource::For(UiLog(), this)) {}

BroadcastLauncher::~BroadcastLauncher() {
  *alive_ = false;
  IsRunning();
}

bool BroadcastLauncher::IsRunning() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  logger_.Trace(kUiCategory, "The extension process {0} ended", static_cast<int32_t>(pid_));
  pid_ = 0;
  return false;
}

std::optional<int> BroadcastLauncher::WaitForExit() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = 0;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BroadcastLauncher::Tap(const LaunchTarget& target) {
  if (IsRunning()) {
    logger_.Trace(kUiCategory, "Stopping the extension process {0}", static_cast<int32_t>(pid_));
    ::kill(pid_, SIGTERM);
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
                if (accepted && !IsRunning()) Launch();
              });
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
    return;
  }
  pid_ = pid;
  logger_.Trace(kUiCategory, "Started the extension process {0}", static_cast<int32_t>(pid));
}

}  // namespace tarvex::app
