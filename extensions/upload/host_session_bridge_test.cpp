/*
 * Checks the bridge against a real host session, and the extension's start path against a stored
 * settings document. The first test records reports as text and compares their order, then
 * compares viewer addresses and the calls made on a recording link. The second works on
 * process-wide state, so it resets the singletons and replaces the platform before it starts and
 * undoes this at the end.
 */
#include "extensions/upload/host_session_bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "extensions/upload/extension_environment.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/testing/scoped_environment_variable.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "host/core/viewer_session.h"
#include "netclient/testing/recording_viewer_session_manager.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::extensions {
namespace {

// Follows one viewer from connection through refusal to disconnection. The order of the steps
// matters, since the whole list of reports is compared at once.
TEST(HostSessionBridgeTest, TheControllerHearsTheSessionAndEachViewerAsOneServedViewer) {
  auto session = std::make_shared<host::HostSession>(std::make_shared<foundation::IosEnvironment>());
  std::vector<std::string> heard;
  std::vector<const ServedViewer*> viewers;
  std::shared_ptr<ServedViewer> connected;
  HostSessionReports reports;
  // The reports refer to the locals above. The bridge is declared after them and is therefore
  // destroyed first.
  reports.StateChanged = [&](std::exception_ptr error, int32_t state) {
    heard.push_back("state " + std::to_string(state) + (error ? " error" : ""));
  };
  reports.ViewerConnected = [&](std::shared_ptr<ServedViewer> viewer) {
    heard.push_back("connected");
    connected = viewer;
  };
  // Records the viewer's address as well as the text, so that identity can be checked and not just
  // the order of events.
  const auto note = [&](const char* what) {
    return [&, what](const ServedViewer& viewer) {
      heard.push_back(what);
      viewers.push_back(&viewer);
    };
  };
  reports.ViewerDisconnected = note("disconnected");
  reports.ViewerRefused = note("refused");
  reports.Closed = [&] { heard.push_back("closed"); };
  reports.Stopped = [&] { heard.push_back("stopped"); };
  auto bridge = HostSessionBridge::Create(session, reports);
  EXPECT_FALSE(bridge->SelectedHost());

  // A null exception gives "state 2"; the next call carries one and gives "state 4 error".
  session->OnServerStateChanged(nullptr, 2);
  session->OnServerStateChanged(std::make_exception_ptr(std::runtime_error("lost")), 4);

  auto link = std::make_shared<netclient::RecordingViewerSessionManager>();
  auto viewer = host::ViewerSession::Create(
      link, [&](const std::shared_ptr<host::ViewerSession>& v) { session->AttachViewer(v); },
      [] { return foundation::Guid(); });
  viewer->Activate();
  // Stops here if the viewer was not announced, because connected is dereferenced further down.
  ASSERT_TRUE(connected);
  viewer->Start();  // no version: refused
  link->Closed.Raise();
  session->Closed.Raise(*session);
  session->Stopped.Raise(*session);

  EXPECT_EQ(heard, (std::vector<std::string>{"state 2", "state 4 error", "connected", "refused", "disconnected",
                                             "closed", "stopped"}));
  // Two addresses, from "refused" and "disconnected"; the connected report keeps its viewer in a
  // separate variable.
  ASSERT_EQ(viewers.size(), 2u);
  EXPECT_EQ(viewers[0], connected.get());
  EXPECT_EQ(viewers[1], connected.get());

  // The refused viewer's session was closed once, and the served wrapper keeps acting on that viewer.
  EXPECT_EQ(link->Calls(), (std::vector<std::string>{"Activate", "Close C004C002"}));
  // The bridge has dropped its entry by now, but this pointer still owns the wrapper and, through
  // it, the viewer session, so the call reaches the link.
  connected->Close();
  EXPECT_EQ(link->Calls(), (std::vector<std::string>{"Activate", "Close C004C002", "Release 0"}));

  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetText1("office");
  entry->SetHost("tcp");
  entry->SetPort(4711);
  // Set long after the bridge was created: SelectedHost asks the session on each call and keeps no
  // copy.
  session->SetSelectedHost(entry);
  const auto selected = bridge->SelectedHost();
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->Text1, "office");
  EXPECT_EQ(selected->Host, "tcp");
  EXPECT_EQ(selected->Port, 4711);
}

// The extension's start path keeps the shared settings document current: a settled change of the first
// entry's attempt result is merged into the stored document.
TEST(ExtensionEnvironmentTest, ASettledAttemptResultIsSavedAfterTheExtensionsStartPath) {
  // The process id keeps test processes that run at the same time out of each other's directories.
  const auto root = std::filesystem::temp_directory_path() / ("tarvex_extension_env_" + std::to_string(::getpid()));
  // Both variables must point into the temporary root before Prepare runs, or the test could touch
  // the real user's settings.
  foundation::ScopedEnvironmentVariable groups("TARVEX_APP_GROUP_HOME", (root / "groups").c_str());
  foundation::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", (root / "config").c_str());
  host::HostSession::ResetForTesting();
  settings::SettingsController::ResetInstance();
  // Kept so that the last lines can put it back; the current platform is shared by the whole
  // process.
  const auto platform = foundation::PlatformInfo::Current();
  foundation::PlatformInfo::SetCurrent(std::make_shared<settings::FixedPlatformInfo>());

  const auto environment = ExtensionEnvironment::Prepare();
  ASSERT_TRUE(environment->Store());
  const auto store = host::HostSession::SharedStore();
  EXPECT_EQ(store->Mode(), 2);
  EXPECT_TRUE(store->SaveFreshCopy());
  const auto controller = settings::SettingsController::Instance();
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetText1("office");
  entry->SetHost("tcp");
  entry->SetPort(4711);
  controller->HostEntries()->Insert(0, entry);
  // Stores the entry before 77 is set, so a 77 found later must come from a save made after the
  // change.
  host::SharedStore::StoreHostSettings(*controller, *store->Store());

  entry->SetValue206(77);
  entry->SetTime204(foundation::TimeValue::FromSystemTime(
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now())));
  int32_t saved = 0;
  // Polls because the save happens in its own time: at most 500 rounds of 20 ms, about 10 seconds
  // of sleep, ending as soon as 77 is read.
  for (int i = 0; i < 500 && saved != 77; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::optional<std::string> document;
    store->Store()->GetValue(host::SharedStore::kHostSettingsKey, document);
    // A separate controller parses the stored text, so the value comes from the document and not
    // from the live entry.
    settings::SettingsController stored;
    stored.ApplyPreset(controller->PresetKind());
    if (document) stored.LoadFromText(*document);
    const auto entries = stored.HostEntries()->Snapshot();
    // With no document or no entries yet, saved keeps its value and the loop goes on.
    if (!entries.empty()) saved = entries.front()->Value206();
    stored.Dispose();
  }
  EXPECT_EQ(saved, 77);

  host::HostSession::ResetForTesting();
  settings::SettingsController::ResetInstance();
  foundation::PlatformInfo::SetCurrent(platform);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tarvex::extensions
