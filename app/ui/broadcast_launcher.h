#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/launch_target.h"
#include "foundation/logging/log_source.h"
#include "platform/ui/alert.h"

namespace tarvex::foundation {
class ConfigStore;
}

namespace tarvex::app {

// Starts and stops the upload extension process from the share button. A start tap while no extension runs
// asks the user to confirm, naming the host the screen will go to, and only then starts the executable with
// posix_spawn: no shell, fixed arguments (no URL or user text), the app's environment. A stop tap sends
// SIGTERM to the extension that runs, whoever started it: the one this launcher started, else the one whose
// record (pid and start time) the extension keeps in the app group's store, once that record has been
// checked against the running process. A start tap while one runs starts nothing and stops nothing; a start
// that fails is reported through Problem. The broadcast's status comes back only through the shared store.
// An extension this launcher started is collected as soon as it ends. UI thread only.
class BroadcastLauncher final : public IBroadcastLauncher {
 public:
  static constexpr const char* kExtensionExecutable = "tarvex_upload_extension";

  // The extension installed beside the running program.
  static std::filesystem::path ExtensionBesideSelf();
  // The confirmation's text for a host, in the user's language.
  static std::string ConfirmationText(const LaunchTarget& target);

  // Without a store only an extension started by this launcher is found.
  BroadcastLauncher(std::shared_ptr<platform::Alert> alert, std::filesystem::path executable,
                    std::shared_ptr<foundation::ConfigStore> store = nullptr);
  // An extension that still runs is left running (the broadcast outlives the window); it is still collected
  // when it ends.
  ~BroadcastLauncher() override;
  BroadcastLauncher(const BroadcastLauncher&) = delete;
  BroadcastLauncher& operator=(const BroadcastLauncher&) = delete;

  void Tap(const LaunchTarget& target, LaunchIntent intent) override;

  // True while the extension this launcher started has not ended.
  bool IsRunning() const;
  // The pid of the extension that runs (this launcher's or the recorded one); none when none runs.
  std::optional<pid_t> RunningExtension() const;
  pid_t ProcessId() const;
  // Waits until the started extension has ended and answers its exit status (-1 when a signal ended it);
  // nothing when none was started.
  std::optional<int> WaitForExit();

 private:
  struct Child;
  void Launch();
  void Stop();
  void Report(LaunchProblem::Kind what, std::string message);

  std::shared_ptr<platform::Alert> alert_;
  std::filesystem::path executable_;
  std::shared_ptr<foundation::ConfigStore> store_;
  foundation::LogSource logger_;
  std::shared_ptr<Child> child_;
  bool asking_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvex::app
