/*
 * Checks that the process-wide session takes its settings from one initialisation and ignores the
 * rest. The fixture clears that shared state around the test, since the first assertion needs a
 * process without a store. The test then goes from the uninitialised state, through racing calls,
 * to a late call with other values.
 */
#include "host/core/host_session.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/config/memory_config_store.h"
#include "foundation/config/config_test_fixture.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/shared/host_interface_options.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::host {
namespace {

class HostSessionTest : public settings::SettingsEnvironment {
 protected:
  void SetUp() override {
    settings::SettingsEnvironment::SetUp();
    HostSession::ResetForTesting();
  }
  void TearDown() override {
    HostSession::ResetForTesting();
    // Initialize also sets this separate singleton, as the Mode3 check shows, so it needs its own
    // reset.
    foundation::HostInterfaceOptions::ResetInstance();
    settings::SettingsEnvironment::TearDown();
  }
};

TEST_F(HostSessionTest, TheFirstInitializeOfAProcessCreatesTheStoreAndLaterOnesChangeNothing) {
  EXPECT_THROW(HostSession::SharedStore(), std::logic_error);
  EXPECT_EQ(foundation::IosEnvironment::PendingStartRequest(), nullptr);

  auto first = std::make_shared<foundation::MemoryConfigStore>();
  auto second = std::make_shared<foundation::MemoryConfigStore>();
  std::vector<std::thread> threads;
  // Only the store differs between the threads; the numbers and the flag are equal, so the checks
  // below hold whichever thread wins.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { HostSession::Initialize(i == 0 ? first : second, 2, 7, 2, false); });
  }
  for (auto& thread : threads) thread.join();
  const auto store = HostSession::SharedStore();
  EXPECT_EQ(HostSession::SharedStore(), store);
  // These arguments all differ from the earlier ones, so an overwrite would show below.
  HostSession::Initialize(second, 3, 9, 0, true);
  EXPECT_EQ(HostSession::SharedStore(), store);
  EXPECT_EQ(store->Mode(), 2);
  EXPECT_EQ(store->QualityPreset(), 2);
  EXPECT_FALSE(store->SaveFreshCopy());
  EXPECT_EQ(static_cast<int32_t>(foundation::HostInterfaceOptions::Instance()->Mode3()), 7);

  // The environment's pending start request is the store's info record.
  store->Store()->SetValue(SharedStore::kInfoTextAKey, "https://example.test/join");
  const auto request = foundation::IosEnvironment::PendingStartRequest();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->FirstUrl(), "https://example.test/join");
}

}  // namespace
}  // namespace tarvex::host
