// Presets, view presets and resets run while other threads read and set the session options, the flag tables
// and the stores, and the extended settings are set and read from several threads; built also under
// ThreadSanitizer, which must report nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/config/memory_config_store.h"
#include "settings/extended_settings.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::settings {
namespace {

// Drives one controller, and then the shared extended settings, from several threads at once. In
// the first test one thread works through a fixed number of rounds and then sets a stop flag,
// which ends the four threads that loop beside it. In the second, four equal threads each run a
// fixed number of rounds.
class OptionsRaceTest : public SettingsEnvironment {};

TEST_F(OptionsRaceTest, PresetsAgainstReadersAndSetters) {
  SettingsController controller(std::chrono::milliseconds(5));
  controller.ApplyPreset(0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      // The two remainders run through presets 0 to 4 and view presets 0 to 7 in shifting pairs,
      // and every tenth round adds a reset, 20 in all.
      controller.ApplyPreset(i % 5);
      controller.ApplyViewPreset(i % 8);
      if (i % 10 == 0) controller.Reset();
    }
    stop = true;
  });
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      size_t seen = 0;
      // Starting at the thread's own index makes the threads tend to write different values.
      int32_t i = t;
      while (!stop.load()) {
        ++i;
        seen += controller.Option23().size() + controller.Option09().size() + controller.Option45().size();
        seen += controller.FlagA(i % 70) + controller.FlagB(i % 62) + controller.FlagListA().Count();
        seen += controller.BuildTaggedItems()[3].bytes.size() + controller.InstallationNumber().size();
        controller.SetOption11(i % 3);
        controller.SetOption57(i % 2 == 0);
        controller.SetOption32("text " + std::to_string(i));
        controller.SetOption01(std::vector<uint8_t>(static_cast<size_t>(i % 5), 1));
        controller.SetOption45(std::string(NumericSettingsList::kDefaultNames[i % 5]));
        // The store is fetched once into a local, so the check and the snapshot concern the same
        // object even if a preset changes the stores in between.
        if (auto views = controller.Views()) seen += views->Snapshot().size();
        if (auto numeric = controller.NumericEntries()) seen += numeric->Snapshot().size();
        seen += controller.Label().size();
      }
      EXPECT_GT(seen, 0u);
    });
  }
  // The threads use the controller and the flag by reference, so they must end before either
  // leaves scope.
  for (auto& thread : threads) thread.join();
}

TEST_F(OptionsRaceTest, ExtendedSettingsFromSeveralThreads) {
  auto settings = ExtendedSettings::Instance();
  std::atomic<int64_t> events{0};
  settings->Changed.Subscribe([&](int32_t) { events.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // The offset t gives neighbouring threads different texts in the same round: at i = 0 they
        // write t0, t1, t2 and t0.
        settings->SetText02("t" + std::to_string((i + t) % 3));
        settings->SetNumber05(i % 4);
        settings->SetMode(i % 7);
        settings->ApplyMode();
        const auto text = settings->Text02();
        const auto guid = settings->GuidText();
        EXPECT_TRUE(text.has_value());
        // A bare GUID has 36 characters, so a text that is present must be longer, as it is with
        // braces.
        EXPECT_TRUE(guid.empty() || guid.size() > 36);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GT(events.load(), 0);
}

}  // namespace
}  // namespace tarvex::settings
