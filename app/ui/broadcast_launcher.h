#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/launch_target.h"
#include "foundation/logging/log_source.h"
#include "platform/ui/alert.h"

namespace tarvex::app {

// Starts and stops the upload extension process from the share button. A tap while no extension runs asks
// the user to confirm, naming the host the screen will go to, and only then starts the executable with
// posix_spawn: no shell, fixed arguments (no URL or user text), the app's environment. A tap while it runs
// sends it SIGTERM. The broadcast's status comes back only through the shared store. UI thread only.
class BroadcastLauncher final : public IBroadcastLauncher {
 public:
  static constexpr const char* kExtensionExecutable = "tarvex_upload_extension";

  // The extension installed beside the running program.
  static std::filesystem::path ExtensionBesideSelf();
  // The confirmation's text for a host, in the user's language.
  static std::string ConfirmationText(const LaunchTarget& target);

  BroadcastLauncher(std::shared_ptr<platform::Alert> alert, std::filesystem::path executable);
  // Reaps an extension that has ended; one that still runs is left running (the broadcast outlives the window).
  ~BroadcastLauncher() override;
  BroadcastLauncher(const BroadcastLauncher&) = delete;
  BroadcastLauncher& operator=(const BroadcastLauncher&) = delete;

  void Tap(const LaunchTarget& target) override;

  // True while the started extension has not ended (reaps it when it has).
  bool IsRunning();
  pid_t ProcessId() const { return pid_; }
  // Waits until the started extension has ended and answers its exit status (-1 when a signal ended it);
  // nothing when none was started.
  std::optional<int> WaitForExit();

 private:
  void Launch();

  std::shared_ptr<platform::Alert> alert_;
  std::filesystem::path executable_;
  foundation::LogSource logger_;
  pid_t pid_ = 0;
  bool asking_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvex::app
