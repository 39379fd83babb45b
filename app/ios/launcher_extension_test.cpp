// The launcher with the real upload extension, and the status that comes back through the app group's
// shared store to the hub's monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "app/ios/app_group_test_fixture.h"
#include "app/ios/app_service_hub.h"
#include "app/ui/broadcast_launcher.h"
#include "foundation/testing/scoped_environment_variable.h"
#include "host/core/host_session.h"

namespace tarvex::app {
namespace {

using namespace std::chrono_literals;

class AnsweringAlert : public platform::Alert {
 public:
  void Ask(const std::string&, const std::string&, const std::string&, const std::string&,
           std::function<void(bool)> answer) override {
    answers.push_back(std::move(answer));
  }
  std::vector<std::function<void(bool)>> answers;
};

class LauncherExtensionTest : public AppGroupTestFixture {
 protected:
  LauncherExtensionTest() : AppGroupTestFixture("tarvex_launcher_extension_") {}
};

// The extension inherits the app's environment, so it publishes into the same app group store that the
// app's monitor reads. Without a host session its broadcast ends right at the start: the extension publishes
// the error state (1) with the start failure, which the app shows and keeps (an error state never goes
// stale), rather than showing the start until it goes stale. The ended extension is not signalled by the
// next tap, which asks afresh.
TEST_F(LauncherExtensionTest, TheRealExtensionStartsOnceAndItsStatusReachesTheMonitor) {
  auto monitor = AppServiceHub::Instance().StatusMonitor();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<foundation::BroadcastStatus> reports;
  monitor->StatusChanged().Subscribe([&](IBroadcastStatusMonitor&, const BroadcastStatusEventArgs& args) {
    std::lock_guard lock(mutex);
    reports.push_back(args.Status);
    changed.notify_all();
  });
  monitor->Start();

  auto alert = std::make_shared<AnsweringAlert>();
  BroadcastLauncher launcher(alert, TARVEX_UPLOAD_EXTENSION);
  const LaunchTarget target{"127.0.0.1", "tcp", 5900};
  launcher.Tap(target, LaunchIntent::kStart);
  ASSERT_EQ(alert->answers.size(), 1u);
  alert->answers[0](true);
  EXPECT_GT(launcher.ProcessId(), 0);
  ASSERT_TRUE(launcher.WaitForExit());

  {
    std::unique_lock lock(mutex);
    const auto sawError = [&] {
      for (const auto& report : reports) {
        if (report.State() == 1) return true;
      }
      return false;
    };
    EXPECT_TRUE(changed.wait_for(lock, 15s, sawError));
    // Longer than the 2 s after which a start state goes stale: the error stays.
    EXPECT_FALSE(changed.wait_for(lock, 3s, [&] { return reports.empty() || reports.back().State() != 1; }));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().State(), 1);
    EXPECT_NE(reports.back().ErrorMessage().find("could not start"), std::string::npos)
        << reports.back().ErrorMessage();
  }
  monitor->Stop();

  EXPECT_FALSE(launcher.IsRunning());
  launcher.Tap(target, LaunchIntent::kStart);
  EXPECT_EQ(alert->answers.size(), 2u);
  alert->answers[1](false);
}

}  // namespace
}  // namespace tarvex::app
