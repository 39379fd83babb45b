/*
 * Runs the start-up steps against real tables, files and environments and checks what they leave
 * behind. The first two tests cover transport registration, on a local table and on the
 * process-wide one. The others use a fixture that points the configuration at a temporary folder,
 * since StartEnvironment changes process-wide state: the store, the log settings and the default
 * trust store. Each of them writes its settings to the app group folder first and then starts an
 * environment, because the settings are read during the start.
 */
#include "netclient/connection/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/config/config_identity.h"
#include "foundation/logging/testing/log_test_fixture.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/platform/ios_platform_info.h"
#include "foundation/platform/platform_info.h"
#include "netclient/common/keyed_action_table.h"
#include "platform/appgroup/app_group_defaults.h"
#include "platform/testing/test_certificate_authority.h"
#include "platform/trust/trust_store.h"
#include "transport/common/transport_kind.h"

namespace tarvex::netclient {
namespace {

namespace kind = transport::transport_kind;

TEST(StartupTransportsTest, RegistersEveryConnectionKindTheListenerAndTheServerRoleSlot) {
  KeyedActionTable table;
  Startup::RegisterTransports(table);
  for (auto k : {kind::kWebSocket, kind::kWebSocketTls, kind::kTcp, kind::kTls}) {
    SCOPED_TRACE(k);
    EXPECT_NE(table.InvokePrimary(k), nullptr);
  }
  // kTcp is looked up as primary in the loop and as secondary here: one kind fills two separate
  // entries.
  EXPECT_NE(table.InvokeSecondary(kind::kTcp), nullptr);
  EXPECT_NE(table.CreateTlsServer(), nullptr);
  // A table takes each kind once.
  EXPECT_THROW(Startup::RegisterTransports(table), std::invalid_argument);
}

TEST(StartupTransportsTest, ProcessStepInstallsThePlatformFactsAndRunsOnce) {
  Startup::StartProcess();
  Startup::StartProcess();  // a second call must not register again (that would throw)
  // The cast gives null both when nothing is installed and when another type is, so one check
  // covers both.
  EXPECT_NE(dynamic_cast<foundation::IosPlatformInfo*>(foundation::PlatformInfo::Current().get()), nullptr);
  EXPECT_NE(KeyedActionTable::Instance().InvokePrimary(kind::kTls), nullptr);
  EXPECT_NE(KeyedActionTable::Instance().CreateTlsServer(), nullptr);
}

// A private container and configuration folder, a system log into a pipe, and the process store, trust store
// and environment variables put back afterwards.
class StartupEnvironmentTest : public foundation::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Saved before the first ASSERT: TearDown also runs after a failed SetUp and would otherwise
    // put back null pointers.
    savedStore_ = foundation::Config::Store();
    savedTrust_ = platform::TrustStore::Default();
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/startup-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Only variables that were set are recorded. TearDown unsets both and then restores the
    // recorded ones, so a variable that was absent ends up absent again.
    for (const char* name : {"TARVEX_APP_GROUP_HOME", "XDG_CONFIG_HOME"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    ::setenv("TARVEX_APP_GROUP_HOME", (root_ / "groups").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // Nothing here reads the pipe; without O_NONBLOCK a full pipe would block the writer and hang
    // the test.
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  void TearDown() override {
    platform::TrustStore::SetDefault(savedTrust_);
    foundation::Config::SetStore(savedStore_);
    for (const char* name : {"TARVEX_APP_GROUP_HOME", "XDG_CONFIG_HOME"}) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    std::filesystem::remove_all(root_);
    LogFixture::TearDown();
  }

  foundation::IosEnvironment::Options Options() {
    foundation::IosEnvironment::Options options;
    options.systemLog = std::make_shared<platform::SystemLog>((root_ / "no-journal").string(), pipe_[1]);
    options.bundle = platform::BundleInfo::FromJson({{"ShortVersion", "1.0"}});
    // A plain pointer to a fixture member, which outlives the environments because they are locals
    // of the test bodies.
    options.notifications = &center_;
    return options;
  }

  // What another process of the group stored before this one starts.
  void Store(std::string_view key, std::string_view value) {
    // The path must match the folder set in TARVEX_APP_GROUP_HOME plus the group id, or the
    // started environment would not find the value.
    platform::AppGroupDefaults::Open(root_ / "groups" / foundation::IosEnvironment::kAppGroupId,
                                     foundation::IosEnvironment::kAppGroupId)
        ->Set(std::string(key), std::string(value));
  }

  std::filesystem::path root_;
  int pipe_[2] = {-1, -1};
  platform::NotificationCenter center_;

 private:
  std::shared_ptr<foundation::ConfigStore> savedStore_;
  std::shared_ptr<const platform::TrustStore> savedTrust_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(StartupEnvironmentTest, InstallsTheTrustFileTheConfigurationNames) {
  platform::TestCertificateAuthority authority("startup test root");
  // The address in the leaf matches the host given to Evaluate below, so the outcome depends on
  // the anchors and not on the name.
  const auto leaf = authority.Issue({.CommonName = "peer", .IpAddresses = {"127.0.0.1"}}).Cert;
  // The chain leaves out the root, so the root has to come from the configured file.
  const std::vector<platform::Certificate> chain{leaf};
  {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a start reads it.
    std::ofstream(root_ / "anchors.pem") << authority.Root().Pem();
    std::ofstream(root_ / "empty.pem") << "no certificate here\n";
  }

  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: the key is not stored
    bool throws;
    int32_t result;  // of the leaf's evaluation once started
  };
  // The first two cases take LoadTrustStore's early return and get system anchors only, which do
  // not include the test root, hence kDeny. The last two throw, so their result of 0 is never
  // compared.
  const Case cases[] = {
      {"not configured", std::nullopt, false, platform::trust_result::kDeny},
      {"empty value", "", false, platform::trust_result::kDeny},
      {"anchors file", (root_ / "anchors.pem").string(), false, platform::trust_result::kProceed},
      {"missing file", (root_ / "missing.pem").string(), true, 0},
      {"file without certificate", (root_ / "empty.pem").string(), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the key stored by the previous case, so a case without a file has none wherever it
    // stands in the table.
    std::filesystem::remove_all(root_ / "groups");
    if (c.file) Store(Startup::kTrustFileKey, *c.file);
    // A fresh object used as a marker: comparing pointers later shows whether the default was
    // replaced.
    const auto before = std::make_shared<const platform::TrustStore>();
    platform::TrustStore::SetDefault(before);
    foundation::IosEnvironment environment(Options());
    if (c.throws) {
      try {
        Startup::StartEnvironment(environment, true);
        ADD_FAILURE() << "a trust file that cannot be used was accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(Startup::kTrustFileKey), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(*c.file), std::string::npos) << e.what();
      }
      // LoadTrustStore throws while the argument of SetDefault is still being evaluated, so the
      // default is never touched.
      EXPECT_EQ(platform::TrustStore::Default(), before);
    } else {
      Startup::StartEnvironment(environment, true);
      // Holds for the unconfigured cases too, since they install a new store as well. The local
      // pointer keeps the old object alive, so its address cannot be reused.
      EXPECT_NE(platform::TrustStore::Default(), before);
      EXPECT_EQ(platform::TrustStore::Default()->Evaluate(chain, "127.0.0.1"), c.result);
    }
  }
}

TEST_F(StartupEnvironmentTest, LoadsTheLogSettingsAndKeepsOneInstallationIdentity) {
  Store("Log.Level", "4");
  foundation::IosEnvironment first(Options());
  // Safe in any test order, as the process step inside Start does nothing if an earlier test
  // already ran it.
  const auto identity = Startup::Start(first, true);
  EXPECT_EQ(foundation::Log::Level(), 4);
  // The text form of a GUID: 32 hexadecimal digits and 4 hyphens make 36 characters.
  EXPECT_EQ(identity.Guid.size(), 36u);
  EXPECT_EQ(identity.Number.size(), 6u);

  std::optional<std::string> stored;
  foundation::Config::Store()->GetValue(foundation::ConfigIdentity::kGuidKey, stored);
  EXPECT_EQ(stored, identity.Guid);

  // A later start (the next run of the process) reads the same identity back.
  foundation::IosEnvironment second(Options());
  // The process step is left out because a second StartProcess call would do nothing.
  const auto again = Startup::StartEnvironment(second, false);
  EXPECT_EQ(again.Guid, identity.Guid);
  EXPECT_EQ(again.Number, identity.Number);
}

}  // namespace
}  // namespace tarvex::netclient
