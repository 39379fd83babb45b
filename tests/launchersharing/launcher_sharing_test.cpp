// The launcher with the real upload extension sharing a synthetic screen over loopback TCP to the test
// peer's viewer: the user confirms the stored entry's host, the app's monitor follows the broadcast through
// the app group's shared store, and a second tap ends it cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/ios/app_group_test_fixture.h"
#include "app/ios/app_service_hub.h"
#include "app/testing/page_fakes.h"
#include "app/ui/broadcast_launcher.h"
#include "foundation/testing/eventually.h"
#include "host/core/broadcast_process_record.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "server/host_process_startup.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"
#include "tools/testpeer/testpeer_process.h"

namespace tarvex::app {
namespace {

using namespace std::chrono_literals;

// The app's process start-up (the platform's facts, which the settings document needs, and the transports).
class AppProcessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { server::HostProcessStartup::StartProcess(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppProcessEnvironment);

// Longer than the 2 s after which a status that is not refreshed counts as none.
constexpr auto kBeyondStale = 3s;

// The states the monitor reported, from whichever thread. The handler holds the record, so a poll that
// still reports after a failed check ended the case writes into live memory.
class Reports {
 public:
  void Follow(IBroadcastStatusMonitor& monitor) {
    monitor.StatusChanged().Subscribe(
        [record = record_](IBroadcastStatusMonitor&, const BroadcastStatusEventArgs& args) {
          std::lock_guard lock(record->mutex);
          record->seen.push_back(args.Status);
          record->changed.notify_all();
        });
  }
  // The first report of `state` after the first `from` reports; none when it did not come in time.
  std::optional<foundation::BroadcastStatus> WaitFor(int32_t state, size_t from = 0) {
    std::unique_lock lock(record_->mutex);
    std::optional<foundation::BroadcastStatus> found;
    record_->changed.wait_for(lock, tools::kPeerLimit, [&] {
      for (size_t i = from; i < record_->seen.size(); ++i) {
        if (record_->seen[i].State() == state) {
          found = record_->seen[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The states reported from the `from`th report on.
  std::vector<int32_t> StatesFrom(size_t from) {
    std::lock_guard lock(record_->mutex);
    std::vector<int32_t> states;
    for (size_t i = from; i < record_->seen.size(); ++i) states.push_back(record_->seen[i].State());
    return states;
  }
  size_t Count() {
    std::lock_guard lock(record_->mutex);
    return record_->seen.size();
  }

 private:
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<foundation::BroadcastStatus> seen;
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

class LauncherSharingTest : public AppGroupTestFixture {
 protected:
  LauncherSharingTest() : AppGroupTestFixture("tarvex_launcher_sharing_") {
    settings::SettingsController::ResetInstance();
  }
  ~LauncherSharingTest() override { settings::SettingsController::ResetInstance(); }

  // The app's way to keep an endpoint: the entry goes into the settings controller and the app's shared store
  // writes the whole document to the app group, where the extension reads it.
  static void StoreOneEntry(host::SharedStore& store, int32_t port) {
    const auto controller = settings::SettingsController::Instance();
    auto entry = std::make_shared<settings::HostSettings>();
    entry->SetInstanceId("entry-0");
    entry->SetText1("127.0.0.1");
    entry->SetHost("tcp");
    entry->SetPort(port);
    controller->HostEntries()->Insert(0, entry);
    store.SaveHostSettings(*controller);
  }

  // The host the start page offers, read back from the stored document into a controller with the app's
  // preset, as the app loads it at start.
  static LaunchTarget PreferredTarget(host::SharedStore& store) {
    settings::SettingsController fresh;
    fresh.ApplyPreset(settings::SettingsController::Instance()->PresetKind());
    host::SharedStore::LoadHostSettings(fresh, *store.Store());
    const auto entry = host::SharedStore::SelectPreferredHost(fresh.HostEntries()->Snapshot());
    LaunchTarget target;
    if (entry) target = LaunchTarget{entry->Text1(), entry->Host(), entry->Port()};
    fresh.Dispose();
    return target;
  }
};

// Without arguments the extension shares its default synthetic screen. While the viewer is served the
// extension keeps its status fresh, so the monitor stays at 8 past the stale limit; after the stop it shows
// 3, which never goes stale.
TEST_F(LauncherSharingTest, TheConfirmedExtensionServesTheViewerUntilTheSecondTapStopsIt) {
  tools::PeerProcess peer({"--port", "0", "--messages", "--request", "host-session"}, root_ / "peer");
  const int32_t port = peer.Port();
  ASSERT_GT(port, 0) << peer.Output();

  auto& hub = AppServiceHub::Instance();
  const auto store = host::HostSession::SharedStore();
  ASSERT_TRUE(store);
  StoreOneEntry(*store, port);
  const LaunchTarget target = PreferredTarget(*store);
  ASSERT_EQ(target.Address, "127.0.0.1");

  Reports reports;
  reports.Follow(*hub.StatusMonitor());
  hub.StatusMonitor()->Start();

  auto alert = std::make_shared<testing::ScriptedAlert>();
  BroadcastLauncher launcher(alert, TARVEX_UPLOAD_EXTENSION);
  // The launcher leaves a running extension running; one left by a failed check is ended here.
  const std::unique_ptr<BroadcastLauncher, void (*)(BroadcastLauncher*)> leftover(
      &launcher, [](BroadcastLauncher* l) {
        if (l->IsRunning()) {
          ::kill(l->ProcessId(), SIGKILL);
          l->WaitForExit();
        }
      });
  launcher.Tap(target, LaunchIntent::kStart);
  ASSERT_EQ(alert->questions.size(), 1u);
  const std::string question = alert->questions[0].message;
  EXPECT_NE(question.find("127.0.0.1"), std::string::npos) << question;
  EXPECT_NE(question.find("tcp:" + std::to_string(port)), std::string::npos) << question;
  alert->Answer(true);
  ASSERT_TRUE(launcher.IsRunning());

  ASSERT_TRUE(peer.WaitFor("payload channel")) << peer.Output();
  const auto serving = reports.WaitFor(8);
  ASSERT_TRUE(serving) << peer.Output();
  // The status names the host the user confirmed.
  EXPECT_EQ(serving->FirstInfo(), target.Address);
  EXPECT_EQ(serving->SecondInfo(), target.Scheme);
  EXPECT_EQ(serving->InfoNumber(), target.Port);
  const size_t whileServed = reports.Count();
  std::this_thread::sleep_for(kBeyondStale);
  EXPECT_EQ(reports.Count(), whileServed)
      << "the served broadcast's state changed: " << ::testing::PrintToString(reports.StatesFrom(0));

  launcher.Tap(target, LaunchIntent::kStop);
  EXPECT_EQ(alert->questions.size(), 1u);  // stopping asks nothing
  EXPECT_EQ(launcher.WaitForExit(), std::optional<int>(0)) << peer.Output();
  ASSERT_TRUE(reports.WaitFor(3, whileServed)) << ::testing::PrintToString(reports.StatesFrom(0));
  std::this_thread::sleep_for(kBeyondStale);
  const auto afterStop = reports.StatesFrom(whileServed);
  ASSERT_FALSE(afterStop.empty());
  EXPECT_EQ(afterStop.back(), 3) << ::testing::PrintToString(afterStop);
  hub.StatusMonitor()->Stop();

  // The viewer was served frames until the stop.
  ASSERT_TRUE(peer.WaitFor("viewer: received ")) << peer.Output();
  std::smatch received;
  const std::string output = peer.Output();
  ASSERT_TRUE(std::regex_search(output, received, std::regex(R"(viewer: received (\d+) frames)"))) << output;
  EXPECT_GT(std::stoi(received[1]), 0) << output;
  peer.Signal(SIGTERM);
  EXPECT_EQ(peer.Wait(), 0) << peer.Output();
}

// The app ends while its broadcast runs and is started again. The new launcher knows the extension only by
// the record the extension keeps in the app group's store beside its status: a start tap starts no second
// extension (and stops nothing), a stop tap ends the one that runs, whoever started it.
TEST_F(LauncherSharingTest, AnAppStartedAgainStopsTheRunningBroadcastAndStartsNoSecond) {
  tools::PeerProcess peer({"--port", "0", "--messages", "--request", "host-session"}, root_ / "peer");
  const int32_t port = peer.Port();
  ASSERT_GT(port, 0) << peer.Output();
  auto& hub = AppServiceHub::Instance();
  const auto store = host::HostSession::SharedStore();
  ASSERT_TRUE(store);
  StoreOneEntry(*store, port);
  const LaunchTarget target = PreferredTarget(*store);
  Reports reports;
  reports.Follow(*hub.StatusMonitor());
  hub.StatusMonitor()->Start();

  auto alert = std::make_shared<testing::ScriptedAlert>();
  pid_t extension = 0;
  {
    BroadcastLauncher first(alert, TARVEX_UPLOAD_EXTENSION, store->Store());
    first.Tap(target, LaunchIntent::kStart);
    ASSERT_EQ(alert->questions.size(), 1u);
    alert->Answer(true);
    extension = first.ProcessId();
    ASSERT_GT(extension, 0);
  }  // the app's end: the broadcast goes on
  // Whatever a failed check leaves running is ended here.
  const std::unique_ptr<pid_t, void (*)(pid_t*)> leftover(&extension, [](pid_t* pid) {
    if (host::BroadcastProcessRecord::StartTimeOf(*pid)) ::kill(*pid, SIGKILL);
  });
  ASSERT_TRUE(peer.WaitFor("payload channel")) << peer.Output();
  ASSERT_TRUE(reports.WaitFor(8)) << peer.Output();

  BroadcastLauncher again(alert, TARVEX_UPLOAD_EXTENSION, store->Store());
  std::vector<LaunchProblem> problems;
  again.Problem.Subscribe([&](const LaunchProblem& problem) { problems.push_back(problem); });
  EXPECT_EQ(again.RunningExtension(), std::optional<pid_t>(extension));
  again.Tap(target, LaunchIntent::kStart);
  EXPECT_EQ(alert->questions.size(), 1u);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].What, LaunchProblem::Kind::kAlreadyRunning);
  EXPECT_TRUE(host::BroadcastProcessRecord::StartTimeOf(extension));

  const size_t beforeStop = reports.Count();
  again.Tap(target, LaunchIntent::kStop);
  ASSERT_TRUE(reports.WaitFor(3, beforeStop)) << ::testing::PrintToString(reports.StatesFrom(0));
  const auto proc = std::filesystem::path("/proc") / std::to_string(extension);
  EXPECT_TRUE(foundation::Eventually([&] { return !std::filesystem::exists(proc); }, tools::kPeerLimit));
  EXPECT_EQ(again.RunningExtension(), std::nullopt);
  // The record went with its extension; nothing else was started or asked.
  std::optional<std::string> record;
  store->Store()->GetValue(host::BroadcastProcessRecord::kStoreKey, record);
  EXPECT_FALSE(record);
  EXPECT_FALSE(again.IsRunning());
  EXPECT_EQ(alert->questions.size(), 1u);
  hub.StatusMonitor()->Stop();
  peer.Signal(SIGTERM);
  EXPECT_EQ(peer.Wait(), 0) << peer.Output();
}

}  // namespace
}  // namespace tarvex::app
