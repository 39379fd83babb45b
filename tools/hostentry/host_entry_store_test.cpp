// The program end to end: what it stores is what the extension reads as its preferred entry.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/config/ios_config_store.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/platform/platform_info.h"
#include "foundation/testing/scoped_environment_variable.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "netclient/connection/startup.h"
#include "platform/appgroup/app_group_defaults.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::tools {
namespace {

// The status stays -1 when the pipe could not be opened or the command did not exit normally,
// which keeps it apart from the program's own 0, 1 and 2.
struct ProgramRun {
  int status = -1;
  std::string output;
};

// The program with these arguments; its standard output and error, and its exit status.
ProgramRun RunProgram(const std::string& arguments) {
  ProgramRun run;
  // The arguments go to a shell as one string, so its rules for splitting and quoting apply. The
  // redirection puts error text into the same pipe, so one search covers both streams.
  FILE* pipe = ::popen((std::string(TARVEX_HOST_ENTRY) + " " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  std::array<char, 512> chunk;
  while (size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) run.output.append(chunk.data(), n);
  // Waits for the program to end, so a test that reads the store afterwards does not race with it.
  const int status = ::pclose(pipe);
  // The wait status also encodes how the process ended; an exit code can be taken from it only
  // after a normal exit.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Points the program and the test at one temporary folder through environment variables, which the
// child process inherits, so that the test can open what the program stored.
class HostEntryProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs at the same time apart; the removal that follows clears anything
    // an earlier run with the same id left.
    root_ = std::filesystem::temp_directory_path() / ("tarvex_host_entry_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    groups_.emplace("TARVEX_APP_GROUP_HOME", (root_ / "groups").c_str());
    config_.emplace("XDG_CONFIG_HOME", (root_ / "config").c_str());
    // The current platform object is process-wide, so it is kept here and put back in TearDown.
    // The replacement affects this process only, not the program it starts.
    platform_ = foundation::PlatformInfo::Current();
    foundation::PlatformInfo::SetCurrent(std::make_shared<settings::FixedPlatformInfo>());
  }
  void TearDown() override {
    foundation::PlatformInfo::SetCurrent(platform_);
    std::filesystem::remove_all(root_);
  }

  // The app group's store, opened as the extension opens it.
  std::shared_ptr<foundation::IosConfigStore> GroupStore() const {
    // Built from the test's own root and not asked of the environment object, so this also checks
    // where the program puts its store.
    const auto folder = root_ / "groups" / foundation::IosEnvironment::kAppGroupId;
    return std::make_shared<foundation::IosConfigStore>(
        platform::AppGroupDefaults::Open(folder, foundation::IosEnvironment::kAppGroupId));
  }

  std::filesystem::path root_;
  // Optional because the values depend on root_, which is known only in SetUp. They last until the
  // fixture is destroyed, which comes after TearDown.
  std::optional<foundation::ScopedEnvironmentVariable> groups_;
  std::optional<foundation::ScopedEnvironmentVariable> config_;
  std::shared_ptr<foundation::PlatformInfo> platform_;
};

TEST_F(HostEntryProgramTest, StoresOneEntryThatTheExtensionReadsAsItsPreferredOne) {
  // Address, port and kind all differ from those of the second run, so anything left of this entry
  // would show in the checks below.
  const ProgramRun first = RunProgram("--address 10.1.2.3 --port 4000 --kind wss");
  ASSERT_EQ(first.status, 0) << first.output;
  // A second run replaces the document: the run command's entry is the only one, whatever was stored.
  const ProgramRun second =
      RunProgram("--address 127.0.0.1 --port 5123 --kind tls --trust-file /tmp/peer-anchors.pem");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("stored host entry tls 127.0.0.1 port 5123 in "), std::string::npos)
      << second.output;

  // Read as the extension reads it: its shared store over the process-wide controller.
  const auto store = GroupStore();
  // Both process-wide objects are dropped first, so that the entry can come only from the stored
  // document.
  host::HostSession::ResetForTesting();
  settings::SettingsController::ResetInstance();
  // 2 and 7 are the mode and option the program itself passes; the last argument is true here,
  // where the program passes false.
  host::HostSession::Initialize(store, 2, 7, 0, true);
  const auto controller = settings::SettingsController::Instance();
  host::HostSession::SharedStore()->EnsureHostSettingsLoaded(*controller);
  EXPECT_EQ(controller->HostEntries()->Snapshot().size(), 1u);
  const auto preferred = host::HostSession::SharedStore()->PreferredHostSettings(*controller);
  ASSERT_TRUE(preferred);
  EXPECT_EQ(preferred->Text1(), "127.0.0.1");
  EXPECT_EQ(preferred->Host(), "tls");
  EXPECT_EQ(preferred->Port(), 5123);
  // The program sets no instance id on its entry, yet the entry read back must have one.
  EXPECT_FALSE(preferred->InstanceId().empty());
  host::HostSession::ResetForTesting();
  settings::SettingsController::ResetInstance();

  // The trust file has a key of its own beside the document, so it is read from the store
  // directly. Only the path is compared; the test never creates that file.
  std::optional<std::string> trustFile;
  store->GetValue(netclient::Startup::kTrustFileKey, trustFile);
  EXPECT_EQ(trustFile, "/tmp/peer-anchors.pem");
}

TEST_F(HostEntryProgramTest, RefusesBadArgumentsAndReportsAStoreItCannotOpen) {
  // Port 0 fails in the parser, before main sets up its environment, which is why no groups folder
  // may exist afterwards.
  const ProgramRun run = RunProgram("--address 127.0.0.1 --port 0");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("--port needs a port from 1 to 65535"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Usage: "), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(root_ / "groups"));

  // A store that cannot be opened is a failure, never "stored".
  std::filesystem::create_directories(root_);
  {
    // A plain file now stands where the groups folder belongs, so no folder can be made below it.
    std::FILE* file = std::fopen((root_ / "groups").c_str(), "w");
    ASSERT_TRUE(file);
    std::fclose(file);
  }
  const ProgramRun unusable = RunProgram("--address 127.0.0.1 --port 5000");
  EXPECT_EQ(unusable.status, 1);
  EXPECT_NE(unusable.output.find("storing the host entry failed: "), std::string::npos) << unusable.output;
  EXPECT_EQ(unusable.output.find("stored host entry"), std::string::npos) << unusable.output;

  // The blocking file is still there: help succeeds because main returns before it gets to the
  // store.
  const ProgramRun help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--trust-file FILE"), std::string::npos) << help.output;
}

}  // namespace
}  // namespace tarvex::tools
