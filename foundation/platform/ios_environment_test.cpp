#include "foundation/platform/ios_environment.h"

#include "foundation/platform/file_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "foundation/config/config.h"
#include "foundation/config/ios_config_store.h"
#include "foundation/logging/testing/log_test_fixture.h"
#include "platform/appgroup/app_group_defaults.h"
#include "platform/gateway/configuration_script_fetcher.h"

namespace tarvex::foundation {
namespace {

// A private folder tree for the container and the application data, a system log that writes to a pipe,
// and the process values put back afterwards.
class EnvironmentTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    savedStore_ = Config::Store();
    char pattern[] = "/tmp/iosenv-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* name : {"TARVEX_APP_GROUP_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
    ::setenv("TARVEX_APP_GROUP_HOME", (root_ / "groups").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
    IosEnvironment::SetFileLogFactory(nullptr);
  }
  void TearDown() override {
    IosEnvironment::SetFileLogFactory(nullptr);
    Config::SetStore(savedStore_);
    for (const char* name : {"TARVEX_APP_GROUP_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"})
      ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    std::filesystem::remove_all(root_);
    LogFixture::TearDown();
  }

  IosEnvironment::Options OptionsWith(nlohmann::json bundle) {
    IosEnvironment::Options options;
    options.systemLog = std::make_shared<platform::SystemLog>((root_ / "no-journal").string(), pipe_[1]);
    options.bundle = platform::BundleInfo::FromJson(std::move(bundle));
    options.notifications = &center_;
    return options;
  }

  std::string SystemLogText() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

  std::filesystem::path Container() const { return root_ / "groups" / IosEnvironment::kAppGroupId; }

  std::filesystem::path root_;
  int pipe_[2] = {-1, -1};
  platform::NotificationCenter center_;

 private:
  std::shared_ptr<ConfigStore> savedStore_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(EnvironmentTest, InitializeInstallsStoreSinkAndConfiguredLogLevel) {
  // Another process of the group configured the level and categories before this one starts.
  auto other = platform::AppGroupDefaults::Open(Container(), IosEnvironment::kAppGroupId);
  other->Set("Log.Level", std::string("4"));
  other->Set("Log.CategoryMask", std::string("2359808"));

  IosEnvironment environment(OptionsWith({{"ShortVersion", "2.5.1"}}));
  environment.Initialize(true);

  EXPECT_NE(dynamic_cast<IosConfigStore*>(Config::Store().get()), nullptr);
  EXPECT_EQ(IosEnvironment::AppGroupStore(), Config::Store());
  EXPECT_EQ(Log::Level(), 4);
  EXPECT_EQ(Log::CategoryMask(), 0x240200);
  EXPECT_EQ(&Log::Sink(), environment.SystemLogSink().get());
  EXPECT_EQ(IosEnvironment::Version().ToString(), "2.5.1");
  EXPECT_EQ(IosEnvironment::SecurityProtocols(), 3072);
  EXPECT_EQ(platform::ConfigurationScriptFetcher::SecurityProtocols(), 3072);

  EXPECT_EQ(environment.StorageFolder(), Container() / "Tarvex");
  struct stat info {};
  ASSERT_EQ(::stat(environment.StorageFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::string lines = SystemLogText();
  EXPECT_NE(lines.find("<6>"), std::string::npos) << lines;
  EXPECT_NE(lines.find(environment.StorageFolder().string()), std::string::npos) << lines;

  // The process logs for real at the configured level, and persists through the shared store.
  static const LogComponent component("EnvironmentTest");
  component.Debug("debug line {0}", 1);
  EXPECT_NE(SystemLogText().find("<7>"), std::string::npos);
  Config::Store()->SetValue("written", "by this process");
  EXPECT_EQ(other->Get("written"), platform::DefaultsValue(std::string("by this process")));
}

TEST_F(EnvironmentTest, WithoutContainerTheApplicationDataFolderServesAndAWarningIsWritten) {
  ::unsetenv("TARVEX_APP_GROUP_HOME");
  IosEnvironment environment(OptionsWith({}));
  environment.Initialize(false);
  EXPECT_EQ(environment.StorageFolder(), root_ / "config" / "Tarvex");
  EXPECT_TRUE(std::filesystem::exists(root_ / "config" / IosEnvironment::kAppGroupId));
  const std::string lines = SystemLogText();
  EXPECT_NE(lines.find("<4>"), std::string::npos) << lines;
  EXPECT_NE(lines.find("application-data folder"), std::string::npos) << lines;
  // No configuration stored: errors only.
  EXPECT_EQ(Log::Level(), 1);
}

TEST_F(EnvironmentTest, UnusableStorageFolderLeavesTheSystemLogAlone) {
  std::filesystem::create_directories(Container());
  {
    FILE* file = std::fopen((Container() / "Tarvex").c_str(), "w");
    std::fclose(file);
  }
  bool asked = false;
  IosEnvironment::SetFileLogFactory([&](const IosEnvironment::FileLogRequest&) {
    asked = true;
    return std::shared_ptr<LogSink>();
  });
  IosEnvironment environment(OptionsWith({}));
  environment.Initialize(true);
  EXPECT_FALSE(asked);
  EXPECT_EQ(&Log::Sink(), environment.SystemLogSink().get());
  EXPECT_NE(SystemLogText().find("<3>"), std::string::npos);
}

TEST_F(EnvironmentTest, NoFolderAtAllFailsStartUp) {
  ::unsetenv("TARVEX_APP_GROUP_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  IosEnvironment environment(OptionsWith({}));
  EXPECT_THROW(environment.Initialize(true), std::runtime_error);
}

TEST_F(EnvironmentTest, FileLogGetsItsNamesLimitsAndDownstream) {
  struct Case {
    bool flag;
    std::string own;
    std::optional<std::string> companion;
  };
  for (const Case& c : {Case{true, "TarvexRemote", std::nullopt}, Case{false, "Tarvex", "TarvexRemote"}}) {
    SCOPED_TRACE(c.own);
    std::optional<IosEnvironment::FileLogRequest> seen;
    auto fileSink = std::make_shared<RecordingLogSink>();
    IosEnvironment::SetFileLogFactory([&](const IosEnvironment::FileLogRequest& request) {
      seen = request;
      return fileSink;
    });
    IosEnvironment environment(OptionsWith({}));
    environment.Initialize(c.flag);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->ownName, c.own);
    EXPECT_EQ(seen->companionName, c.companion);
    EXPECT_EQ(seen->folder, Container() / "Tarvex");
    EXPECT_EQ(seen->bufferBytes, 16384);
    EXPECT_EQ(seen->fileBytes, 1048576);
    EXPECT_EQ(seen->totalBytes, 41943040);
    EXPECT_EQ(seen->downstream, environment.SystemLogSink());
    EXPECT_EQ(&Log::Sink(), fileSink.get());
  }
  // A writer that declines leaves the process sink as it was.
  auto before = std::make_shared<RecordingLogSink>();
  Log::SetSink(before);
  IosEnvironment::SetFileLogFactory(
      [](const IosEnvironment::FileLogRequest&) { return std::shared_ptr<LogSink>(); });
  IosEnvironment environment(OptionsWith({}));
  environment.Initialize(true);
  EXPECT_EQ(&Log::Sink(), before.get());
}

// A file log that records what the environment asks of it.
class CountingFileLog final : public LogSink, public FileLog {
 public:
  void Error(std::string_view, int32_t, std::string_view, LogArguments) override {}
  void Debug(std::string_view, int32_t, std::string_view, LogArguments) override {}
  void Info(std::string_view, int32_t, std::string_view, LogArguments) override {}
  void Warning(std::string_view, int32_t, std::string_view, LogArguments) override {}
  void Exception(std::string_view, int32_t, const std::exception&) override {}
  int64_t LogSize() override { return size; }
  void ClearLog() override { size = 1; }
  std::optional<std::string> ExportLog() override { return "/shared/log.zip"; }
  int64_t size = 4096;
};

TEST_F(EnvironmentTest, LogSizeClearAndExportReachTheFileLogWhenItOffersThem) {
  IosEnvironment bare(OptionsWith({}));
  bare.Initialize(true);  // no factory: the system log alone
  EXPECT_EQ(bare.LogSize(), 0);
  EXPECT_NO_THROW(bare.ClearLog());
  EXPECT_FALSE(bare.ExportLog().has_value());

  auto fileLog = std::make_shared<CountingFileLog>();
  IosEnvironment::SetFileLogFactory([&](const IosEnvironment::FileLogRequest&) { return fileLog; });
  IosEnvironment environment(OptionsWith({}));
  environment.Initialize(false);
  EXPECT_EQ(environment.LogSize(), 4096);
  environment.ClearLog();
  EXPECT_EQ(environment.LogSize(), 1);
  EXPECT_EQ(environment.ExportLog(), "/shared/log.zip");

  EXPECT_EQ(IosEnvironment::PendingStartRequest(), nullptr);
  auto request = std::make_shared<BundleSettings>();
  request->SetFirstUrl("https://example.test/join");
  IosEnvironment::SetPendingStartRequestProvider([&] { return request; });
  EXPECT_EQ(IosEnvironment::PendingStartRequest(), request);
  IosEnvironment::SetPendingStartRequestProvider(nullptr);
  EXPECT_EQ(IosEnvironment::PendingStartRequest(), nullptr);
}

TEST_F(EnvironmentTest, VersionTable) {
  struct Case {
    nlohmann::json text;
    std::string expected;  // empty: ParseVersion fails
  };
  const std::vector<Case> cases = {
      {"2.5", "2.5.0"},
      {"2.5.1", "2.5.1"},
      {"2.5.1.7", "2.5.1.7"},
      {"2", "10.3.0"},
      {"1.2.3.4.5", "10.3.0"},
      {" 2 . 5 ", "2.5.0"},
      {"2.x", ""},
      {"2..1", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.dump());
    IosEnvironment environment(
        OptionsWith(c.text.is_null() ? nlohmann::json::object() : nlohmann::json{{"ShortVersion", c.text}}));
    if (c.expected.empty()) {
      EXPECT_THROW(environment.ParseVersion(), std::invalid_argument);
      // Start-up goes on with the fallback and says so.
      EXPECT_NO_THROW(environment.Initialize(true));
      EXPECT_EQ(IosEnvironment::Version().ToString(), "10.3.0");
      EXPECT_NE(SystemLogText().find("Application version unreadable"), std::string::npos);
    } else {
      EXPECT_EQ(environment.ParseVersion().ToString(), c.expected);
    }
  }
}

TEST_F(EnvironmentTest, LogEnvironmentReadsTheBundleSettings) {
  Log::SetLevel(4);
  Log::SetCategoryMask(0x200000);
  IosEnvironment onlyFlag(OptionsWith({{"TarvexSettings", {{"FirstFlag", 1}}}}));
  const auto record = onlyFlag.LogEnvironment();
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->FirstFlag());
  EXPECT_FALSE(record->SecondFlag());
  EXPECT_FALSE(record->FirstUrl().has_value());
  EXPECT_EQ(sink_->Lines().size(), 4u);

  sink_->Clear();
  IosEnvironment all(OptionsWith(
      {{"TarvexSettings",
        {{"FirstUrl", "https://a/"}, {"SecondUrl", ""}, {"SecondFlag", true}, {"FirstFlag", "yes"}}}}));
  const auto full = all.LogEnvironment();
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->FirstUrl(), "https://a/");
  EXPECT_FALSE(full->SecondUrl().has_value());
  EXPECT_FALSE(full->FirstFlag());
  EXPECT_TRUE(full->SecondFlag());
  ASSERT_EQ(sink_->Texts().size(), 4u);
  EXPECT_NE(sink_->Texts()[0].find("https://a/"), std::string::npos);

  sink_->Clear();
  for (const nlohmann::json& bundle :
       {nlohmann::json::object(), nlohmann::json{{"TarvexSettings", {{"Other", 1}}}},
        nlohmann::json{{"TarvexSettings", "not a dictionary"}}}) {
    IosEnvironment none(OptionsWith(bundle));
    EXPECT_FALSE(none.LogEnvironment().has_value()) << bundle.dump();
  }
  EXPECT_TRUE(sink_->Lines().empty());
}

TEST_F(EnvironmentTest, ObservingRelaysTheNotificationOnce) {
  IosEnvironment environment(OptionsWith({}));
  int raised = 0;
  environment.Notified.Subscribe([&](IosEnvironment& sender) {
    EXPECT_EQ(&sender, &environment);
    ++raised;
  });
  environment.StartObserving();
  environment.StartObserving();
  EXPECT_TRUE(IosEnvironment::ObserverRegistered());
  auto object = std::make_shared<int>(5);
  center_.Post(IosEnvironment::kObservedNotification, object);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(environment.LastNotification(), object);

  environment.StopObserving();
  EXPECT_FALSE(IosEnvironment::ObserverRegistered());
  center_.Post(IosEnvironment::kObservedNotification, nullptr);
  EXPECT_EQ(raised, 1);
  {
    IosEnvironment shortLived(OptionsWith({}));
    shortLived.StartObserving();
  }
  // The destroyed environment took its registration with it.
  EXPECT_FALSE(IosEnvironment::ObserverRegistered());
  center_.Post(IosEnvironment::kObservedNotification, nullptr);
}

TEST_F(EnvironmentTest, AnEnvironmentDestroyedDuringAPostIsNotCalledAfterwards) {
  // An observer added first blocks the post on another thread, with the environment's observer still to
  // come; the environment is destroyed meanwhile. Calling it after that would touch freed memory.
  std::promise<void> entered;
  std::promise<void> release;
  center_.AddObserver(IosEnvironment::kObservedNotification,
                      [&](std::string_view, const std::shared_ptr<void>&) {
                        entered.set_value();
                        release.get_future().wait();
                      });
  auto environment = std::make_unique<IosEnvironment>(OptionsWith({}));
  environment->StartObserving();
  std::thread poster([&] { center_.Post(IosEnvironment::kObservedNotification, std::make_shared<int>(1)); });
  entered.get_future().wait();
  environment.reset();
  release.set_value();
  poster.join();
  EXPECT_FALSE(IosEnvironment::ObserverRegistered());
}

}  // namespace
}  // namespace tarvex::foundation
