// Eight threads set and read the texts, times, records and numbers of one entry at once, and a list and a
// controller pass its change codes on; built also under ThreadSanitizer, which must report nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "settings/host_settings.h"
#include "settings/settings_controller.h"

namespace tarvex::settings {
namespace {

TEST(HostSettingsRaceTest, ConcurrentSettersAndGettersOfOneEntry) {
  SettingsController controller(std::chrono::milliseconds(5));
  std::atomic<int64_t> settled{0};
  // The counter is atomic because setters run on eight threads and the handler may be called from
  // any of them.
  controller.Settled.Subscribe([&](int32_t) { settled.fetch_add(1); });
  auto entry = controller.AddHostEntry("", "tcp", 2303, "race", 0, -1);

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      uint32_t i = 0;
      size_t seen = 0;
      while (!stop.load()) {
        ++i;
        // The thread number shifts the start, so threads do different work at the same step: at i
        // = 1, thread 0 sets the time while thread 7 sets the text. Each thread still goes through
        // all eight cases, and a wrap of i keeps the rotation, as 2^32 is a multiple of 8.
        switch ((i + static_cast<uint32_t>(t)) % 8) {
          case 0:
            entry->SetText0("text " + std::to_string(i));
            break;
          case 1:
            entry->SetTime204(foundation::TimeValue(static_cast<int64_t>(i)));
            break;
          case 2: {
            foundation::ValueRecord record;
            record.First = static_cast<int32_t>(i);
            record.Item = foundation::ExtendedValueRecord{};
            record.Item->Text = std::to_string(i);
            entry->SetTablesRecord(record);
            break;
          }
          case 3:
            entry->SetValue207(static_cast<int32_t>(i % 5));
            break;
          case 4:
            seen += entry->Text0().size() + entry->Text203().size() + entry->Endpoint().size();
            break;
          case 5:
            seen += static_cast<size_t>(entry->Time204().Ticks() & 1) + static_cast<size_t>(entry->Value207());
            break;
          case 6: {
            // Works on a local copy, so the record cannot become empty between the check and the
            // use of its text.
            const auto record = entry->TablesRecord();
            if (record && record->Item) seen += record->Item->Text.size();
            break;
          }
          default:
            seen += entry->ToJson(false).size() + entry->InstanceId().size();
            break;
        }
      }
      // Using the sum keeps the reads from being dropped as having no effect.
      EXPECT_GT(seen + i, 0u);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  stop = true;
  // The setters must have ended before Dispose, so that no thread raises a change into a
  // controller being taken down.
  for (auto& thread : threads) thread.join();
  controller.Dispose();
  EXPECT_GT(settled.load(), 0);
}

}  // namespace
}  // namespace tarvex::settings
