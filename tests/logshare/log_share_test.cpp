// The logging page over the app's real environment: the file log of the app and the upload extension in
// one folder, its size, clearing it and one shared archive of both families, which holds no secret of a run
// that logged at the debug level in every category.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

#include "app/ios/app_delegate.h"
#include "app/ios/app_group_test_fixture.h"
#include "app/ios/app_log.h"
#include "app/ios/app_service_hub.h"
#include "app/testing/fake_app_parts.h"
#include "app/testing/page_fakes.h"
#include "app/testing/store_fixture.h"
#include "app/ui/logging_page.h"
#include "app/ui/property_list_page.h"
#include "foundation/logging/log.h"
#include "foundation/logging/log_source.h"
#include "host/core/host_log_writer.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "netclient/connection/net_client_connector.h"
#include "netclient/connection/role_names.h"
#include "netclient/connection/startup.h"
#include "netclient/protocol/security_channel_handler.h"
#include "settings/settings_controller.h"
#include "tools/testpeer/testpeer_process.h"

namespace tarvex::app {
namespace {

using namespace std::chrono_literals;
using testing::StoreFolder;

constexpr const char* kPassword = "Pw-7f3c9e1d2b";
constexpr const char* kReference = "ref-5a8e0c4471";
constexpr const char* kInline = "aW5saW5lLXNlY3JldC05OQ";
constexpr const char* kPropertyValue = "prop-b61d93aa07";

class LogShareTest : public AppGroupTestFixture {
 protected:
  LogShareTest() : AppGroupTestFixture("tarvex_logshare_") {
    netclient::Startup::StartProcess();
    environment_ = AppServiceHub::Instance().Environment();
    store_ = host::HostSession::SharedStore();
  }
  ~LogShareTest() override {
    foundation::Log::SetLevel(level_);
    foundation::Log::SetCategoryMask(mask_);
  }

  std::shared_ptr<LoggingPage> MakeLoggingPage() {
    return std::make_shared<LoggingPage>(
        LoggingPage::Services{store_, environment_, alert_, share_, true, platform::DeviceKind::Phone});
  }
  std::filesystem::path LogFolder() const { return environment_->Ios().StorageFolder(); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void RunExtension() const {
    ASSERT_EQ(std::system("timeout 60 '" TARVEX_UPLOAD_EXTENSION "' >/dev/null 2>&1; true"), 0);
  }
  // The extension's files other than `known`, and their text.
  std::pair<std::set<std::string>, std::string> NewExtensionText(const std::set<std::string>& known) const {
    std::pair<std::set<std::string>, std::string> found{known, ""};
    for (const auto& name : Files()) {
      if (!name.starts_with("extension_log_gen_") || known.contains(name)) continue;
      found.first.insert(name);
      std::ifstream file(LogFolder() / name);
      found.second.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (found.first.size() == known.size()) found.first.clear();
    return found;
  }
  // The archive's entry names, and whether `unzip -t` accepts it.
  static std::string Entries(const std::string& archive) {
    return StoreFolder::Run("unzip -Z1 '" + archive + "'");
  }
  static bool Intact(const std::string& archive) {
    return std::system(("unzip -tq '" + archive + "' >/dev/null 2>&1").c_str()) == 0;
  }

  const int32_t level_ = foundation::Log::Level();
  const int64_t mask_ = foundation::Log::CategoryMask();
  std::shared_ptr<AppEnvironment> environment_;
  std::shared_ptr<host::SharedStore> store_;
  std::shared_ptr<testing::ScriptedAlert> alert_ = std::make_shared<testing::ScriptedAlert>();
  std::shared_ptr<testing::RecordingShareSheet> share_ = std::make_shared<testing::RecordingShareSheet>();
};

// The level and categories chosen on the page reach the extension at its next start; the log grows as the
// app logs; share makes one archive that unzip accepts, with both executables' files; clear then leaves
// only the file being written.
TEST_F(LogShareTest, SettingsSizeShareAndClearOverBothExecutablesFiles) {
  const auto page = MakeLoggingPage();
  page->OnLevelChanged(4);
  page->OnPresetChanged(5);
  ASSERT_EQ(foundation::Log::CategoryMask(), 0xC37FF00);
  // The extension's broadcast ends at its start, but its log files stay beside the app's.
  RunExtension();
  const auto debugRun = NewExtensionText({});
  EXPECT_NE(debugRun.second.find("DEBUG "), std::string::npos) << debugRun.second;
  page->OnLevelChanged(1);
  RunExtension();
  const auto errorRun = NewExtensionText(debugRun.first);
  ASSERT_FALSE(errorRun.first.empty());
  EXPECT_EQ(errorRun.second.find("DEBUG "), std::string::npos) << errorRun.second;
  EXPECT_EQ(errorRun.second.find("INFO "), std::string::npos) << errorRun.second;
  page->OnLevelChanged(4);

  const int64_t before = environment_->LogSize();
  const foundation::LogSource source(AppLog(), std::string("LogShareTest"));
  for (int i = 0; i < 200; ++i) source.Info("A line of the test, number {0}", i);
  EXPECT_GE(environment_->LogSize(), before + 200 * 20);
  page->UpdateLogSize();
  EXPECT_EQ(page->View().SizeText, LoggingPage::SizeText(environment_->LogSize()));

  page->OnShareClicked();
  ASSERT_EQ(share_->requests.size(), 1u);
  const std::string archive = share_->requests[0].file;
  EXPECT_TRUE(Intact(archive)) << archive;
  const std::string entries = Entries(archive);
  EXPECT_NE(entries.find("app_log_"), std::string::npos) << entries;
  EXPECT_NE(entries.find("extension_log_gen_"), std::string::npos) << entries;
  EXPECT_NE(StoreFolder::Run("unzip -p '" + archive + "'").find("A line of the test, number 199"),
            std::string::npos);
  share_->Finish();

  const int64_t beforeClear = environment_->LogSize();
  page->OnClearClicked();
  alert_->Answer(true);
  const auto left = Files();
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  const auto writer = std::dynamic_pointer_cast<host::HostLogWriter>(environment_->Ios().FileLogSink());
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(std::filesystem::path(*writer->CurrentPath()), LogFolder() / left[0]);
  EXPECT_LT(environment_->LogSize(), beforeClear);
  EXPECT_GE(environment_->LogSize(), static_cast<int64_t>(std::filesystem::file_size(LogFolder() / left[0])));
  EXPECT_EQ(page->View().SizeText, LoggingPage::SizeText(environment_->LogSize()));
}

// A run at the debug level in every category, in both executables: a login with a password against the
// test peer, a start link whose query carries the request, a property saved with its value. The archive the
// page shares holds none of these values, though the lines of the run are there.
TEST_F(LogShareTest, TheSharedArchiveHoldsNoSecretOfTheRun) {
  foundation::Log::SetLevel(4);
  foundation::Log::SetCategoryMask(-1);
  store_->SaveLogSettings();
  RunExtension();

  tools::PeerProcess peer({"--port", "0", "--user", "tester", "--password", kPassword}, root_ / "peer");
  const int32_t port = peer.Port();
  ASSERT_GT(port, 0) << peer.Output();
  auto connector = std::make_shared<netclient::NetClientConnector>(
      0, std::make_shared<netclient::SecurityChannelHandler>(), true, true, std::nullopt);
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;
  bool failed = false;
  connector->Connected.Subscribe([&](netclient::NetClientConnector&) {
    std::lock_guard lock(mutex);
    connected = true;
    changed.notify_all();
  });
  connector->Failed.Subscribe([&](netclient::NetClientConnector&, const std::exception_ptr&) {
    std::lock_guard lock(mutex);
    failed = true;
    changed.notify_all();
  });
  connector->Start("tcp", port, std::string(netclient::RoleNames::kRole1), "127.0.0.1", "log share", 0, "",
                   "tester", kPassword, 1, 2, 171, std::nullopt);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, tools::kPeerLimit, [&] { return connected || failed; }));
    ASSERT_TRUE(connected) << peer.Output();
  }

  AppDelegate delegate([this] { return environment_; });
  ASSERT_TRUE(delegate.OpenUrl(std::string("tarvex://start?ref=") + kReference + "&inline=" + kInline));

  const auto controller = settings::SettingsController::Instance();
  PropertyListPage::Services services;
  services.controller = controller;
  services.alert = alert_;
  services.save = [this, controller] { store_->SaveHostSettings(*controller); };
  testing::RecordingNavigation navigation;
  services.editor = {alert_, &navigation};
  std::shared_ptr<PropertyEditPage> editor;
  services.openEditor = [&](std::shared_ptr<PropertyEditPage> page) { editor = std::move(page); };
  const auto properties = std::make_shared<PropertyListPage>(std::move(services));
  properties->OnAddClicked();
  ASSERT_NE(editor, nullptr);
  editor->SetNameText("Desk");
  editor->SetValueText(kPropertyValue);
  editor->OnSaveClicked();
  editor->OnDisappearing();
  ASSERT_EQ(controller->GetNamedTexts().back().second, kPropertyValue);

  connector->Stop(false);
  // Only the two log families go into the archive, whatever else the folder holds.
  std::ofstream(LogFolder() / "notes.txt") << kPassword;
  const auto page = MakeLoggingPage();
  page->OnShareClicked();
  ASSERT_EQ(share_->requests.size(), 1u);
  const std::string archive = share_->requests[0].file;
  ASSERT_TRUE(Intact(archive)) << archive;
  const std::string entries = Entries(archive);
  EXPECT_NE(entries.find("extension_log_gen_"), std::string::npos) << entries;
  std::istringstream names(entries);
  for (std::string name; std::getline(names, name);) {
    EXPECT_TRUE(name.starts_with("app_log_") || name.starts_with("extension_log_gen_")) << name;
  }
  const std::string content = StoreFolder::Run("unzip -p '" + archive + "'");
  // The run was logged: the link's place, the login's user and the saved document's size are there.
  EXPECT_NE(content.find("tarvex://start?..."), std::string::npos);
  EXPECT_NE(content.find("127.0.0.1"), std::string::npos);
  for (const char* secret : {kPassword, kReference, kInline, kPropertyValue}) {
    EXPECT_EQ(content.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace tarvex::app
