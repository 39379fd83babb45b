#include "host/core/broadcast_process_record.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/config/memory_config_store.h"

namespace tarvex::host {
namespace {

TEST(BroadcastProcessRecordTest, OnlyTheStoredFormParses) {
  struct Case {
    const char* text;
    std::optional<BroadcastProcessRecord> expected;
  } cases[] = {
      {"1234 987654321", BroadcastProcessRecord{1234, 987654321}},
      {"1 0", BroadcastProcessRecord{1, 0}},
      {"", std::nullopt},
      {"1234", std::nullopt},
      {"1234 ", std::nullopt},
      {" 1234 5", std::nullopt},
      {"0 5", std::nullopt},
      {"-3 5", std::nullopt},
      {"12x 5", std::nullopt},
      {"12 5 6", std::nullopt},
      {"99999999999 5", std::nullopt},
      {"12 -5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BroadcastProcessRecord::Parse(c.text), c.expected);
  }
  const BroadcastProcessRecord record{4321, 1ULL << 40};
  EXPECT_EQ(BroadcastProcessRecord::Parse(record.ToText()), record);
}

// A record names one process: this one runs; the same pid with another start time, an ended child still
// waiting to be collected and a pid nobody has do not.
TEST(BroadcastProcessRecordTest, ARecordRunsOnlyWhileItsProcessDoes) {
  const auto self = BroadcastProcessRecord::OfSelf();
  EXPECT_EQ(self.Pid, ::getpid());
  EXPECT_GT(self.StartTime, 0u);
  EXPECT_TRUE(self.Runs());
  EXPECT_FALSE((BroadcastProcessRecord{self.Pid, self.StartTime + 1}).Runs());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto started = BroadcastProcessRecord::StartTimeOf(child);
  ASSERT_TRUE(started);
  const BroadcastProcessRecord childRecord{child, *started};
  EXPECT_TRUE(childRecord.Runs());
  ::kill(child, SIGKILL);
  // Ended but not collected: no longer running.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(childRecord.Runs());
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(childRecord.Runs());
  EXPECT_FALSE(BroadcastProcessRecord::StartTimeOf(0));
  EXPECT_FALSE(BroadcastProcessRecord::StartTimeOf(-1));
}

TEST(BroadcastProcessRecordTest, PublishFindAndWithdrawOnlyTheOwnRecord) {
  foundation::MemoryConfigStore store;
  EXPECT_FALSE(BroadcastProcessRecord::FindRunning(store));
  BroadcastProcessRecord::Publish(store);
  EXPECT_EQ(BroadcastProcessRecord::FindRunning(store), BroadcastProcessRecord::OfSelf());
  BroadcastProcessRecord::Withdraw(store);
  EXPECT_FALSE(BroadcastProcessRecord::FindRunning(store));

  // A later extension's record stays when an earlier one ends; a stale or broken one is found as none.
  const BroadcastProcessRecord other{::getpid(), BroadcastProcessRecord::OfSelf().StartTime + 7};
  store.SetValue(BroadcastProcessRecord::kStoreKey, other.ToText());
  BroadcastProcessRecord::Withdraw(store);
  std::optional<std::string> kept;
  store.GetValue(BroadcastProcessRecord::kStoreKey, kept);
  EXPECT_EQ(kept, other.ToText());
  EXPECT_FALSE(BroadcastProcessRecord::FindRunning(store));
  store.SetValue(BroadcastProcessRecord::kStoreKey, "not a record");
  EXPECT_FALSE(BroadcastProcessRecord::FindRunning(store));
}

}  // namespace
}  // namespace tarvex::host
