/*
 * Exercises the clipboard through its public members: change notification, lookup by format, name
 * registration with its limits, and use from several threads. The tests build their own clipboard,
 * so ids start again at kFirstRegisteredId in each.
 */
#include "platform/clipboard/device_clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::platform {
namespace {

TEST(DeviceClipboardTest, EachReplacementAdvancesTheCounterAndNotifiesOnceWithTheNewCount) {
  DeviceClipboard clipboard;
  std::vector<int32_t> seen;
  std::vector<DeviceClipboardItem> readInHandler;
  clipboard.Changed.Subscribe([&](int32_t count) {
    seen.push_back(count);
    readInHandler = clipboard.Items();  // the lock is free while handlers run
  });

  EXPECT_EQ(clipboard.ChangeCount(), 0);
  clipboard.SetItems({{13, {'h', 0, 'i', 0, 0, 0}}, {1, {'h', 'i', 0}}});
  // Handlers run inside SetItems, so the handler's copy is already there when the call returns.
  EXPECT_EQ(readInHandler.size(), 2u);
  clipboard.Clear();
  EXPECT_TRUE(readInHandler.empty());

  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(clipboard.ChangeCount(), 2);
}

TEST(DeviceClipboardTest, DataOfAnswersTheFirstItemOfTheFormat) {
  DeviceClipboard clipboard;
  // Two items share format 1 to show that order decides, and format 15 has no bytes to show that
  // empty data differs from no item.
  clipboard.SetItems({{1, {'a'}}, {1, {'b'}}, {15, {}}});
  EXPECT_EQ(clipboard.DataOf(1), (std::vector<uint8_t>{'a'}));
  EXPECT_EQ(clipboard.DataOf(15), std::vector<uint8_t>{});
  EXPECT_FALSE(clipboard.DataOf(2).has_value());
}

TEST(DeviceClipboardTest, NamesRegisterOnceIgnoringAsciiCaseAndKeepTheirFirstSpelling) {
  DeviceClipboard clipboard;
  const uint32_t html = clipboard.RegisterFormat("HTML Format");
  EXPECT_EQ(html, DeviceClipboard::kFirstRegisteredId);
  EXPECT_EQ(clipboard.RegisterFormat("html format"), html);
  // The repeated name above used up no id, so this one directly follows the first.
  const uint32_t other = clipboard.RegisterFormat("Rich Text Format");
  EXPECT_EQ(other, html + 1);
  EXPECT_EQ(clipboard.FormatName(html), "HTML Format");
  EXPECT_FALSE(clipboard.FormatName(13).has_value());
  EXPECT_FALSE(clipboard.FormatName(other + 1).has_value());
  EXPECT_EQ(clipboard.RegisterFormat(""), 0u);
}

TEST(DeviceClipboardTest, ANameLongerThanTheLimitIsNotRegistered) {
  DeviceClipboard clipboard;
  // The limit is inclusive: 255 bytes register, 256 do not.
  const std::string longest(DeviceClipboard::kMaxNameLength, 'n');
  EXPECT_EQ(clipboard.RegisterFormat(longest), DeviceClipboard::kFirstRegisteredId);
  EXPECT_EQ(clipboard.RegisterFormat(longest + "n"), 0u);
  EXPECT_EQ(clipboard.RegisterFormat(std::string(60 * 1024, 'x')), 0u);
  // The refused names left no entry behind, so the second id is still unassigned.
  EXPECT_EQ(clipboard.FormatName(DeviceClipboard::kFirstRegisteredId + 1), std::nullopt);
}

TEST(DeviceClipboardTest, FindingAFormatRegistersNothing) {
  DeviceClipboard clipboard;
  // A failed lookup must not take an id; the next check proves it by asking for the first one.
  EXPECT_EQ(clipboard.FindFormat("HTML Format"), 0u);
  EXPECT_EQ(clipboard.FormatName(DeviceClipboard::kFirstRegisteredId), std::nullopt);
  const uint32_t html = clipboard.RegisterFormat("HTML Format");
  EXPECT_EQ(clipboard.FindFormat("html FORMAT"), html);
  EXPECT_EQ(clipboard.FindFormat(""), 0u);
}

TEST(DeviceClipboardTest, AFullRegisteredRangeAnswersZeroForANewNameButStillKnowsOldOnes) {
  DeviceClipboard clipboard;
  // Fills all 16384 places, with ids handed out in order without gaps.
  for (uint32_t i = 0; i < DeviceClipboard::kRegisteredIdCount; ++i) {
    ASSERT_EQ(clipboard.RegisterFormat("f" + std::to_string(i)), DeviceClipboard::kFirstRegisteredId + i);
  }
  EXPECT_EQ(clipboard.RegisterFormat("one too many"), 0u);
  // The lookup by folded name comes before the capacity check, so "F0" still finds "f0" in a full
  // table.
  EXPECT_EQ(clipboard.RegisterFormat("F0"), DeviceClipboard::kFirstRegisteredId);
  // 0xFFFF - 0xC000 = 16383, the offset of the last name.
  EXPECT_EQ(clipboard.FormatName(0xFFFF), "f16383");
}

TEST(DeviceClipboardTest, ConcurrentWritersNeverLoseAChange) {
  DeviceClipboard clipboard;
  // Handlers run on the writers' threads, outside the clipboard's lock, so the tally has to be
  // atomic.
  std::atomic<int> notified{0};
  clipboard.Changed.Subscribe([&](int32_t) { ++notified; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        clipboard.SetItems({{static_cast<uint32_t>(t + 1), {static_cast<uint8_t>(i)}}});
        clipboard.RegisterFormat("shared name");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with 200 replacements each make 800.
  EXPECT_EQ(clipboard.ChangeCount(), 800);
  EXPECT_EQ(notified.load(), 800);
  // SetItems replaces rather than appends, so just the last writer's single item remains.
  EXPECT_EQ(clipboard.Items().size(), 1u);
}

}  // namespace
}  // namespace tarvex::platform
