#include "platform/memory/memory_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tarvex::platform {
namespace {

TEST(MemoryManagerTest, StatmTexts) {
  struct Case {
    const char* text;
    int64_t pageSize;
    std::optional<int64_t> bytes;
  };
  const Case cases[] = {
      {"1000 250 30 10 0 400 0\n", 4096, 250 * 4096},
      {"1000 250", 4096, 250 * 4096},
      {"  7   3 1 1 0 1 0", 16384, 3 * 16384},
      {"1000", 4096, std::nullopt},
      {"", 4096, std::nullopt},
      {"1000 x 30", 4096, std::nullopt},
      {"1000 -5 30", 4096, std::nullopt},
      {"1000 25x 30", 4096, std::nullopt},
      {"1000 9223372036854775807 1", 4096, std::nullopt},
      {"1000 250 30", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MemoryManager::BytesFromStatm(c.text, c.pageSize), c.bytes) << c.text;
  }
}

TEST(MemoryManagerTest, TheProcessUsesSomeMemoryAndReleaseKeepsItRunning) {
  EXPECT_GT(MemoryManager::BytesInUse(), 0);
  // Freed blocks are what a release hands back; the call must return with the heap still usable.
  std::vector<void*> blocks;
  for (int i = 0; i < 64; ++i) {
    blocks.push_back(std::malloc(64 * 1024));
    std::memset(blocks.back(), 1, 64 * 1024);
  }
  for (void* block : blocks) std::free(block);
  MemoryManager::Release();
  EXPECT_GT(MemoryManager::BytesInUse(), 0);
  void* again = std::malloc(1024);
  EXPECT_NE(again, nullptr);
  std::free(again);
}

// Releases that start together on several threads, the first ones of the process: each host session's end
// starts one, and they must not meet inside the allocator.
TEST(MemoryManagerTest, ReleasesFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { MemoryManager::Release(); });
  for (auto& thread : threads) thread.join();
  EXPECT_GT(MemoryManager::BytesInUse(), 0);
}

}  // namespace
}  // namespace tarvex::platform
