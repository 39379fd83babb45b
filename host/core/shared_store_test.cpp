/*
 * Exercises the shared store twice over: with an in-memory store for texts, defaults and merge
 * rules, and with a SQLite-backed group store in a temporary directory where forked processes
 * meet. The fixture puts back the process-wide state a test changes and deletes the directory.
 * Spawn and Wait run a body in a child and turn its outcome into a number the parent can check.
 * SeedDocument writes a first settings document, two Side objects load it and save against each
 * other, and StoredTexts or StoredResult loads the outcome into a throwaway controller. The seed
 * must come before the sides, because an extension save works on an entry that is already in the
 * list.
 */
#include "host/core/shared_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/config/ios_config_store.h"
#include "foundation/config/log_settings.h"
#include "foundation/config/memory_config_store.h"
#include "foundation/logging/log.h"
#include "foundation/logging/testing/recording_log_sink.h"
#include "foundation/shared/host_interface_options.h"
#include "foundation/testing/outside_peer.h"
#include "platform/appgroup/app_group_defaults.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::host {
namespace {

using foundation::BroadcastStatus;
using foundation::MemoryConfigStore;

// Restores what the tests change outside their own objects. Initialize loads the log level and
// mask into process-wide variables and sets the shared host options, so without this one test's
// values would leak into the next.
class SharedStoreTest : public settings::SettingsEnvironment {
 protected:
  void SetUp() override {
    settings::SettingsEnvironment::SetUp();
    savedLevel_ = foundation::Log::Level();
    savedMask_ = foundation::Log::CategoryMask();
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable array
    // and is copied to root_ only after the call.
    char pattern[] = "/tmp/sharedstore-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    foundation::Log::SetLevel(savedLevel_);
    foundation::Log::SetCategoryMask(savedMask_);
    // Initialize writes its first two arguments into this process-wide instance; dropping it gives
    // the next test a fresh one.
    foundation::HostInterfaceOptions::ResetInstance();
    std::filesystem::remove_all(root_);
    settings::SettingsEnvironment::TearDown();
  }
  // Each call builds a new store object over the same directory and group name, which is how a
  // forked child gets a store of its own while sharing the data.
  std::shared_ptr<foundation::IosConfigStore> OpenGroupStore() {
    return std::make_shared<foundation::IosConfigStore>(platform::AppGroupDefaults::Open(root_, "group"));
  }
  // The file the sqlite3 command line opens. It has to match the name the group store gives the
  // database of the group "group".
  std::filesystem::path DatabasePath() const { return root_ / "group.defaults.sqlite"; }

  int32_t savedLevel_ = 0;
  int64_t savedMask_ = 0;
  std::filesystem::path root_;
};

// Runs the body in a child process; its exit code is 0 when the body returned true.
pid_t Spawn(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  // The child leaves through _exit whatever the body does. Returning or throwing out of here would
  // run the rest of the test and the fixture's TearDown a second time, deleting the directory the
  // parent still uses.
  if (pid == 0) {
    bool ok = false;
    // An exception leaves ok false and so becomes exit code 1, the same as a body that returns
    // false.
    try {
      ok = body();
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  return pid;
}

// Folds both ways a child can end into one number: its exit code, or 128 plus the signal that
// ended it. A child ended by SIGKILL (9) gives 137, which cannot be mistaken for the 0 or 1 that
// Spawn produces.
int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Gives the command's standard output without trailing newlines, so results compare with plain
// literals. The exit status is not reported: a command that fails shows up as a text that differs
// from the expected one, and a pipe that cannot be opened as an empty text.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ::pclose(pipe);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

TEST_F(SharedStoreTest, TypedSettingsGiveTheirDefaultsAndKeepBadTexts) {
  struct Case {
    const char* name;
    int32_t preset;
    std::string_view key;
    // No value means the key is absent, which is a different case from a stored empty text.
    std::optional<std::string> stored;
    std::function<int64_t(SharedStore&)> read;
    int64_t expected;
  };
  // The readers widen level, number and bool alike to int64_t, so one table and one comparison
  // serve all the settings; a bool reads as 0 or 1.
  const auto quality = [](SharedStore& s) { return int64_t{s.Quality().Level}; };
  const auto frameRate = [](SharedStore& s) { return int64_t{s.Quality().FrameRate}; };
  const auto onOff = [](SharedStore& s) { return int64_t{s.OnOffSetting()}; };
  const auto wait = [](SharedStore& s) { return int64_t{s.WaitTimeoutMinutes()}; };
  const auto idle = [](SharedStore& s) { return int64_t{s.IdleTimeoutMinutes()}; };
  // Missing and empty quality texts fall back to the preset (2 gives level 3), but an unknown name
  // gives level 1 even with preset 2. Presets outside 0 to 2 also give level 1. On/off is true
  // when missing, yet "True" reads as false because the text must match exactly. 99999999999 does
  // not fit an int32_t, so the idle timeout falls back to 1, while -1 is a valid stored wait.
  const Case cases[] = {
      {"quality, preset 0", 0, SharedStore::kQualityKey, std::nullopt, quality, 1},
      {"frame rate", 0, SharedStore::kQualityKey, std::nullopt, frameRate, 30},
      {"quality, preset 1", 1, SharedStore::kQualityKey, std::nullopt, quality, 2},
      {"quality, preset 2", 2, SharedStore::kQualityKey, std::nullopt, quality, 3},
      {"quality, preset 3", 3, SharedStore::kQualityKey, std::nullopt, quality, 1},
      {"quality, preset -1", -1, SharedStore::kQualityKey, std::nullopt, quality, 1},
      {"quality, empty text", 2, SharedStore::kQualityKey, "", quality, 3},
      {"quality, unknown name", 2, SharedStore::kQualityKey, "Ultra", quality, 1},
      {"quality, stored name", 0, SharedStore::kQualityKey, "Highest", quality, 4},
      {"on/off, missing", 0, SharedStore::kOnOffKey, std::nullopt, onOff, 1},
      {"on/off, false text", 0, SharedStore::kOnOffKey, "false", onOff, 0},
      {"on/off, other text", 0, SharedStore::kOnOffKey, "True", onOff, 0},
      {"wait, missing", 0, SharedStore::kWaitTimeoutKey, std::nullopt, wait, 5},
      {"wait, not a number", 0, SharedStore::kWaitTimeoutKey, "5 minutes", wait, 5},
      {"wait, never", 0, SharedStore::kWaitTimeoutKey, "-1", wait, -1},
      {"idle, missing", 0, SharedStore::kIdleTimeoutKey, std::nullopt, idle, 1},
      {"idle, overflow", 0, SharedStore::kIdleTimeoutKey, "99999999999", idle, 1},
      {"idle, stored", 0, SharedStore::kIdleTimeoutKey, "15", idle, 15},
  };
  for (const Case& c : cases) {
    auto store = std::make_shared<MemoryConfigStore>();
    if (c.stored) store->SetValue(c.key, *c.stored);
    SharedStore shared(store);
    shared.Initialize(2, 7, c.preset, false);
    EXPECT_EQ(c.read(shared), c.expected) << c.name;
    // Reads the raw key back past the typed getter: a bad text has to stay as it was and a missing
    // key has to stay missing, so falling back to a default has no side effect on the store.
    std::optional<std::string> after;
    store->GetValue(c.key, after);
    EXPECT_EQ(after, c.stored) << c.name << ": a read never rewrites the key";
  }
}

TEST_F(SharedStoreTest, TypedSettersWriteTextsThatReadBack) {
  auto store = std::make_shared<MemoryConfigStore>();
  SharedStore shared(store);
  shared.SetQuality(VideoQuality(3));
  shared.SetOnOffSetting(false);
  // A negative number has to survive the trip through text, since -1 is a value of its own here
  // and not a parse failure.
  shared.SetWaitTimeoutMinutes(-1);
  shared.SetIdleTimeoutMinutes(10);
  EXPECT_EQ(shared.Quality().Level, 3);
  EXPECT_FALSE(shared.OnOffSetting());
  EXPECT_EQ(shared.WaitTimeoutMinutes(), -1);
  EXPECT_EQ(shared.IdleTimeoutMinutes(), 10);
  shared.SetQuality(VideoQuality(9));  // off the ladder: level 1's name
  EXPECT_EQ(shared.Quality().Level, 1);
}

TEST_F(SharedStoreTest, LogSettingsLoadAndAnUnparsableTextReadsZero) {
  struct Case {
    const char* name;
    std::optional<std::string> level;
    std::optional<std::string> mask;
    int32_t expectedLevel;
    int64_t expectedMask;
  };
  // Level and mask are parsed independently: "verbose" turns the level into 0 while the mask 8192
  // beside it is still taken, and the other way round. The mask is stored in decimal, so 2097152
  // reads back as 0x200000.
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt, 0, 0},
      {"stored", "4", "2097152", 4, 0x200000},
      {"empty", "", "", 0, 0},
      {"unparsable level", "verbose", "8192", 0, 8192},
      {"unparsable mask", "3", "all", 3, 0},
  };
  for (const Case& c : cases) {
    auto store = std::make_shared<MemoryConfigStore>();
    if (c.level) store->SetValue(foundation::LogSettings::kLevelKey, *c.level);
    if (c.mask) store->SetValue(foundation::LogSettings::kCategoryMaskKey, *c.mask);
    // Start values that no row expects. A 0 afterwards therefore proves that loading overwrote
    // them, and that a missing key resets the setting and does not leave it alone.
    foundation::Log::SetLevel(7);
    foundation::Log::SetCategoryMask(-1);
    SharedStore shared(store);
    // Initialize loads the log settings itself, so an unparsable text must not keep a process from
    // starting.
    EXPECT_NO_THROW(shared.Initialize(2, 7, 0, false)) << c.name;
    EXPECT_EQ(foundation::Log::Level(), c.expectedLevel) << c.name;
    EXPECT_EQ(foundation::Log::CategoryMask(), c.expectedMask) << c.name;
  }
  auto store = std::make_shared<MemoryConfigStore>();
  SharedStore shared(store);
  foundation::Log::SetLevel(2);
  foundation::Log::SetCategoryMask(0x200000);
  shared.SaveLogSettings();
  // Changed between save and load so that the 2 checked below can come only from the store.
  foundation::Log::SetLevel(0);
  shared.LoadLogSettings();
  EXPECT_EQ(foundation::Log::Level(), 2);
  EXPECT_EQ(foundation::Log::CategoryMask(), 0x200000);
  // This second store was not initialized; the 2 is what the loop's Initialize(2, 7, ...) left in
  // the process-wide options.
  EXPECT_EQ(static_cast<int32_t>(foundation::HostInterfaceOptions::Instance()->Mode2()), 2);
}

TEST_F(SharedStoreTest, InfoRecordRoundTripsAndAnErrorAloneIsARecord) {
  auto store = std::make_shared<MemoryConfigStore>();
  SharedStore shared(store);
  EXPECT_EQ(shared.LoadInfoRecord(), nullptr);

  foundation::BundleSettings record;
  record.SetFirstUrl("https://example.test/start?code=1");
  record.SetSecondUrl("");
  record.SetFirstFlag(true);
  record.SetError(std::make_exception_ptr(std::runtime_error("refused")));
  // Plants an older link under the key the record leaves empty. Saving has to remove it, or the
  // next load would combine the new record with a link from an earlier one.
  store->SetValue(SharedStore::kInfoTextBKey, "old");
  shared.SaveInfoRecord(&record);
  std::optional<std::string> second;
  store->GetValue(SharedStore::kInfoTextBKey, second);
  EXPECT_FALSE(second.has_value()) << "an empty text removes its key";

  const auto loaded = shared.LoadInfoRecord();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->FirstUrl(), record.FirstUrl());
  EXPECT_FALSE(loaded->SecondUrl().has_value());
  EXPECT_TRUE(loaded->FirstFlag());
  EXPECT_FALSE(loaded->SecondFlag());
  ASSERT_TRUE(loaded->Error());
  // Only the message goes through the store, not the exception's type: a std::runtime_error went
  // in and a SharedStoreException comes out.
  EXPECT_THROW(std::rethrow_exception(loaded->Error()), SharedStoreException);

  shared.SaveInfoRecord(nullptr);
  // Nothing at all may stay behind, neither a flag nor an error text, because one leftover member
  // would make the next load return a record.
  EXPECT_EQ(store->Size(), 0u);
  store->SetValue(SharedStore::kInfoErrorKey, "only the error");
  const auto errorOnly = shared.LoadInfoRecord();
  ASSERT_NE(errorOnly, nullptr);
  // Equal to a default record although it carries an error, so this comparison leaves the error
  // out. That is why the error is examined separately below.
  EXPECT_EQ(*errorOnly, foundation::BundleSettings());
  try {
    std::rethrow_exception(errorOnly->Error());
  } catch (const SharedStoreException& e) {
    EXPECT_STREQ(e.what(), "only the error");
  }
}

// A request is answered once: the mark names its links and flags, not its outcome, and goes with a new save.
TEST_F(SharedStoreTest, AnAnsweredRequestStaysMarkedUntilAnotherIsSaved) {
  auto store = std::make_shared<MemoryConfigStore>();
  SharedStore shared(store);
  foundation::BundleSettings record;
  record.SetFirstUrl("https://a.example/start");
  record.SetSecondFlag(true);
  shared.SaveInfoRecord(&record);
  EXPECT_FALSE(shared.InfoRecordHandled(record));
  // Set after the save, so the mark is made from a record with an error and then checked against a
  // stored one without it. The two must still count as the same request.
  record.SetError(std::make_exception_ptr(std::runtime_error("refused")));
  shared.MarkInfoRecordHandled(record);
  ASSERT_NE(shared.LoadInfoRecord(), nullptr);  // kept for the information page
  EXPECT_TRUE(shared.InfoRecordHandled(*shared.LoadInfoRecord()));

  // Copies the stored record, alters one member and tells whether the result counts as a
  // different, unanswered request.
  const auto changed = [&](const std::function<void(foundation::BundleSettings&)>& change) {
    foundation::BundleSettings other = *shared.LoadInfoRecord();
    change(other);
    return !shared.InfoRecordHandled(other);
  };
  // The error is the outcome and not part of the request, so this change leaves the record
  // handled; the four below each touch a link or a flag and make it pending.
  EXPECT_FALSE(changed([](auto& r) { r.SetError(nullptr); }));
  EXPECT_TRUE(changed([](auto& r) { r.SetFirstUrl("https://b.example/start"); }));
  EXPECT_TRUE(changed([](auto& r) { r.SetSecondUrl("https://a.example/start"); }));
  EXPECT_TRUE(changed([](auto& r) { r.SetFirstFlag(true); }));
  EXPECT_TRUE(changed([](auto& r) { r.SetSecondFlag(false); }));
  // Lengths keep the links apart: "ab" + "" is not "a" + "b".
  foundation::BundleSettings joined;
  joined.SetFirstUrl("ab");
  // The mark lives under a single key, so this replaces the one made for the first record, which
  // is marked anew further down.
  shared.MarkInfoRecordHandled(joined);
  foundation::BundleSettings split;
  split.SetFirstUrl("a");
  split.SetSecondUrl("b");
  EXPECT_FALSE(shared.InfoRecordHandled(split));

  // A record written by someone else over the same keys later is pending again.
  shared.MarkInfoRecordHandled(record);
  // Saving the very same links and flags still drops the mark, so a repeated request is answered
  // again.
  shared.SaveInfoRecord(&record);
  EXPECT_FALSE(shared.InfoRecordHandled(record));
  shared.MarkInfoRecordHandled(record);
  shared.SaveInfoRecord(nullptr);
  EXPECT_EQ(store->Size(), 0u);
}

// Each line of the store reads "SharedStore: message" after the writer's separator, at every level.
TEST_F(SharedStoreTest, LinesSeparateTheStoresTagFromTheMessage) {
  auto sink = std::make_shared<foundation::RecordingLogSink>();
  foundation::Log::SetSink(sink);
  // Level 4 lets the debug line through and a mask of -1 has every category bit set, so no line is
  // filtered out before it reaches the sink.
  foundation::Log::SetLevel(4);
  foundation::Log::SetCategoryMask(-1);
  struct Case {
    const char* name;
    std::function<void(SharedStore&, MemoryConfigStore&)> action;
    foundation::RecordingLogSink::Member member;
    std::string expectedStart;
  };
  // The expected texts are compared as beginnings of a line. The debug one stops at the
  // parenthesis, leaving what follows it open.
  const Case cases[] = {
      {"info", [](SharedStore& s, MemoryConfigStore&) { s.SaveInfoRecord(nullptr); },
       foundation::RecordingLogSink::Member::kInfo, "SharedStore: Info record cleared"},
      {"warning",
       [](SharedStore& s, MemoryConfigStore& store) {
         store.SetValue(SharedStore::kWaitTimeoutKey, "soon");
         s.WaitTimeoutMinutes();
       },
       foundation::RecordingLogSink::Member::kWarning,
       "SharedStore: The stored " + std::string(SharedStore::kWaitTimeoutKey) + " does not parse; default 5"},
      {"debug",
       [](SharedStore& s, MemoryConfigStore&) {
         BroadcastStatus status;
         status.SetState(8, 1);
         s.SaveBroadcastStatus(&status);
       },
       foundation::RecordingLogSink::Member::kDebug, "SharedStore: Broadcast status state 8 ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<MemoryConfigStore>();
    // Deliberately not initialized: Initialize would load the missing log level as 0 and undo the
    // level set above.
    SharedStore shared(store);
    sink->Clear();
    c.action(shared, *store);
    bool seen = false;
    for (const auto& line : sink->Lines()) {
      // Two separate demands: every line captured must begin with the tag, and at least one must
      // have both the expected severity and the expected beginning.
      EXPECT_EQ(line.text.rfind("SharedStore: ", 0), 0u) << line.text;
      if (line.member == c.member && line.text.rfind(c.expectedStart, 0) == 0) seen = true;
    }
    EXPECT_TRUE(seen) << "no line starts with: " << c.expectedStart;
  }
}

TEST_F(SharedStoreTest, BroadcastStatusRoundTripsAndABadTextIsRemoved) {
  auto store = std::make_shared<MemoryConfigStore>();
  SharedStore shared(store);
  const auto [none, minimum] = shared.LoadBroadcastStatus();
  EXPECT_FALSE(none.has_value());
  // Zero ticks stand for the minimum time, so a missing status comes with a stamp older than that
  // of any saved one.
  EXPECT_EQ(minimum.Ticks(), 0);

  BroadcastStatus status;
  status.SetState(8, 1);
  status.SetInfo("10.0.0.7", "tcp", 5900);
  shared.SaveBroadcastStatus(&status);
  const auto [read, stamp] = shared.LoadBroadcastStatus();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->State(), 8);
  EXPECT_GT(stamp.Ticks(), 0);

  // An array, a text that is not JSON, an object without its other members and a null error all
  // fail to parse. The key is removed each time, so a bad text is met once and not on every later
  // poll.
  for (const char* bad : {"[]", "not json", R"({"state":1})", R"({"state":1,"error":null})"}) {
    store->SetValue(SharedStore::kStatusKey, bad);
    EXPECT_FALSE(shared.LoadBroadcastStatus().first.has_value()) << bad;
    std::optional<std::string> after;
    store->GetValue(SharedStore::kStatusKey, after);
    EXPECT_FALSE(after.has_value()) << bad << " is removed";
  }
  shared.SaveBroadcastStatus(&status);
  shared.SaveBroadcastStatus(nullptr);
  EXPECT_FALSE(shared.LoadBroadcastStatus().first.has_value());
}

TEST_F(SharedStoreTest, WriteSlotIsTakenWhenFreeOrStaleAndRemovedOnlyByItsOwner) {
  auto store = std::make_shared<MemoryConfigStore>();
  // The lease is compared with the replaceable clock while the poll is a real sleep. One
  // millisecond keeps the test quick without changing how old a slot looks.
  SharedStore::SlotTiming timing{std::chrono::milliseconds(5000), std::chrono::milliseconds(1), 5};
  SharedStore shared(store, timing);
  int64_t now = 1'000'000'000;
  int sleeps = 0;
  shared.SetClock([&] {
    return now;
  });

  const std::string token = shared.AcquireSlot();
  // The token is the clock reading at which the slot was taken, written as text. The slot thus
  // carries its own age, and the same text identifies its owner.
  EXPECT_EQ(token, std::to_string(now));
  store->SetValue(SharedStore::kSaveSlotKey, "42");  // another process took it over meanwhile
  EXPECT_FALSE(shared.ReleaseSlot(token));
  std::optional<std::string> held;
  store->GetValue(SharedStore::kSaveSlotKey, held);
  EXPECT_EQ(held, "42") << "only the owner removes the slot";

  // A slot 2 s old is waited for; the clock moves 1 s per poll, so it is taken when 5 s old.
  now = 100'000'000;
  store->SetValue(SharedStore::kSaveSlotKey, std::to_string(now - 20'000'000));
  // Each reading moves the clock on by 1 s, which is 10,000,000 ticks of 100 ns. The slot was
  // stamped at 80,000,000, so the readings 100, 110, 120 and 130 million make it 2, 3, 4 and 5 s
  // old.
  shared.SetClock([&] { return now + (sleeps++) * 10'000'000; });
  const std::string taken = shared.AcquireSlot();
  store->GetValue(SharedStore::kSaveSlotKey, held);
  EXPECT_EQ(held, taken);
  // 130,000,000 - 80,000,000 = 50,000,000 ticks: a slot exactly as old as the lease already counts
  // as stale. The figure also depends on the clock being read once per attempt; an extra reading
  // would shift it.
  EXPECT_EQ(std::stoll(taken) - (now - 20'000'000), 50'000'000) << "taken when 5.0 s old, after three polls";
  EXPECT_TRUE(shared.ReleaseSlot(taken));
  store->GetValue(SharedStore::kSaveSlotKey, held);
  EXPECT_FALSE(held.has_value());

  // A slot that never ages is taken over after the last poll.
  store->SetValue(SharedStore::kSaveSlotKey, std::to_string(now));
  // With the clock standing still the slot's age stays 0, so the lease cannot end the wait and
  // only the limit of five polls does.
  shared.SetClock([&] { return now; });
  EXPECT_EQ(shared.AcquireSlot(), std::to_string(now));
}

TEST_F(SharedStoreTest, AStaleSlotIsTakenOverByOneProcessOnly) {
  auto store = OpenGroupStore();
  store->SetValue(SharedStore::kSaveSlotKey, "1");  // very old
  // Closed before the forks, because a SQLite connection must not be carried into a child process.
  // Each child opens its own.
  store.reset();
  // Each child takes the slot once with a long lease and reports whether it won without waiting.
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    children.push_back(Spawn([&] {
      // The 60 s lease keeps the winner's new slot fresh for the whole test, and the 300 ms poll
      // makes a loser sleep longer than the 250 ms limit below. Nobody releases the slot, so
      // losers take it over after five polls, about 1.5 s.
      SharedStore shared(OpenGroupStore(), {std::chrono::milliseconds(60000), std::chrono::milliseconds(300), 5});
      // Taken after the store is open, so a slow open does not count as waiting for the slot.
      const auto before = std::chrono::steady_clock::now();
      shared.AcquireSlot();
      return std::chrono::steady_clock::now() - before < std::chrono::milliseconds(250);
    }));
  }
  int quick = 0;
  // Exit code 0 means the child got the slot without a sleep. Two such children would mean that
  // both replaced the same stale value, which the compare-and-set has to rule out.
  for (pid_t pid : children) quick += Wait(pid) == 0 ? 1 : 0;
  EXPECT_EQ(quick, 1) << "one process takes the stale slot; the others wait for its lease";
}

// One save of each executable's side: the app changes its named texts, the extension records an attempt on
// the first entry. Both controllers start from the stored document.
struct Side {
  // Mode 2 makes saves go through the slot, and the extension flag is passed on as the fresh-copy
  // choice, which selects the direction of the merge. The preset goes on before the load, so the
  // stored document is laid over it.
  explicit Side(std::shared_ptr<foundation::ConfigStore> store, bool extension, SharedStore::SlotTiming timing)
      : shared(std::move(store), timing) {
    shared.Initialize(2, 7, 0, extension);
    controller.ApplyPreset(0);
    shared.EnsureHostSettingsLoaded(controller);
  }
  ~Side() { controller.Dispose(); }
  void AppSave(int round) {
    controller.SetNamedTexts(std::vector<std::pair<std::string, std::string>>{{"round", std::to_string(round)}});
    shared.SaveHostSettings(controller);
  }
  void ExtensionSave(int round) {
    // Position 0 of this controller's own list, not of the stored one. at() throws when the list
    // is empty, so the document has to be seeded before the side is built.
    const auto entry = controller.HostEntries()->Snapshot().at(0);
    // Round 1 stores 1001 and round 200 stores 1200, so a result read back names the round it came
    // from. Both times below rise with the round too, which makes a later attempt the newer one
    // for the merge.
    entry->SetValue206(1000 + round);
    entry->SetTime204(foundation::TimeValue(int64_t{1'000'000} + round * int64_t{10'000}));
    entry->SetTime205(foundation::TimeValue(int64_t{2'000'000} + round));
    shared.SaveHostSettings(controller);
  }
  SharedStore shared;
  settings::SettingsController controller;
};

// Writes the document directly, without the slot, so it belongs before the sides or child
// processes start saving.
void SeedDocument(const std::shared_ptr<foundation::ConfigStore>& store) {
  settings::SettingsController seed;
  seed.ApplyPreset(0);
  seed.AddHostEntry("Default", "tcp", 5900, "office", 1, -1);
  SharedStore::StoreHostSettings(seed, *store);
  seed.Dispose();
}

// Loads the stored document into a fresh controller, so the checks see what a newly started
// process would see. Returns the first named text, or an empty text when there is none, and sets
// result to -1 unless exactly one entry is stored.
std::string StoredTexts(const std::shared_ptr<foundation::ConfigStore>& store, int32_t& result) {
  settings::SettingsController check;
  check.ApplyPreset(0);
  SharedStore::LoadHostSettings(check, *store);
  const auto entries = check.HostEntries()->Snapshot();
  result = entries.size() == 1 ? entries[0]->Value206() : -1;
  const auto texts = check.GetNamedTexts();
  check.Dispose();
  return texts.empty() ? std::string() : texts[0].second;
}

TEST_F(SharedStoreTest, SavesMergeTheExtensionsResultAndTheAppsTexts) {
  auto store = std::make_shared<MemoryConfigStore>();
  SeedDocument(store);
  // Both sides load the seed before either one saves, so each holds an outdated view of the
  // other's part and the saves have to merge to lose nothing.
  Side app(store, false, {});
  Side extension(store, true, {});
  app.AppSave(1);
  extension.ExtensionSave(1);  // the fresh copy holds the app's texts and gets the newer result
  int32_t result = 0;
  EXPECT_EQ(StoredTexts(store, result), "1");
  EXPECT_EQ(result, 1001);
  app.AppSave(2);  // the app's own entry is older: it takes the extension's result over
  EXPECT_EQ(StoredTexts(store, result), "2");
  EXPECT_EQ(result, 1001);
  std::optional<std::string> slot;
  store->GetValue(SharedStore::kSaveSlotKey, slot);
  EXPECT_FALSE(slot.has_value());

  // Another mode writes at once and never touches the slot.
  store->SetValue(SharedStore::kSaveSlotKey, "7");
  SharedStore direct(store);
  // Mode 3 bypasses the slot. The stamp "7" is ancient, so a save in mode 2 would have taken it
  // over and then removed it; finding it unchanged shows the slot was left alone.
  direct.Initialize(3, 7, 0, false);
  app.controller.SetNamedTexts(std::vector<std::pair<std::string, std::string>>{{"round", "direct"}});
  direct.SaveHostSettings(app.controller);
  EXPECT_EQ(StoredTexts(store, result), "direct");
  store->GetValue(SharedStore::kSaveSlotKey, slot);
  EXPECT_EQ(slot, "7");
}

// The result the stored document holds for the entry with that name (-1 when there is none).
int32_t StoredResult(const std::shared_ptr<foundation::ConfigStore>& store, const std::string& name) {
  // Looks the entry up by its text and not by position, since the test that uses it reorders the
  // list.
  settings::SettingsController check;
  check.ApplyPreset(0);
  SharedStore::LoadHostSettings(check, *store);
  int32_t result = -1;
  for (const auto& entry : check.HostEntries()->Snapshot()) {
    if (entry->Text1() == name) result = entry->Value206();
  }
  check.Dispose();
  return result;
}

// The extension records its attempt on the entry it serves after the user has moved another entry to the
// top: the app's next save must keep that newer result although the entry is no longer the first.
TEST_F(SharedStoreTest, TheAppsSaveKeepsTheNewerResultOfEveryEntry) {
  auto store = std::make_shared<MemoryConfigStore>();
  {
    settings::SettingsController seed;
    seed.ApplyPreset(0);
    seed.AddHostEntry("Default", "tcp", 5900, "office", 1, -1);
    seed.AddHostEntry("Default", "tcp", 5901, "home", 1, -1);
    SharedStore::StoreHostSettings(seed, *store);
    seed.Dispose();
  }
  Side app(store, false, {});
  Side extension(store, true, {});
  // Changes the order in the app's list alone. The extension loaded before this, so its position 0
  // is still office.
  app.controller.HostEntries()->MoveUp(1);  // home first now
  app.AppSave(1);
  extension.ExtensionSave(1);  // serves office, the first entry it loaded
  EXPECT_EQ(StoredResult(store, "office"), 1001);
  // Office is now second in the app's list. A merge that looked at the first entry alone would
  // write the app's older office result over 1001.
  app.AppSave(2);
  EXPECT_EQ(StoredResult(store, "office"), 1001);
  // No attempt was recorded on home, so its result must stay as it was and not pick up the one
  // from office.
  EXPECT_EQ(StoredResult(store, "home"), 1);
  int32_t ignored = 0;
  EXPECT_EQ(StoredTexts(store, ignored), "2");
}

// A stored document that no longer loads must not cost the process the entries it holds: its next save
// would write an empty list over the stored one.
TEST_F(SharedStoreTest, ARefusedStoredDocumentLeavesTheEntriesAndTheStoredText) {
  auto store = std::make_shared<MemoryConfigStore>();
  // The first entry is valid and the second has a port above 65535. A load that applied entries
  // one by one would already have replaced the list when it reached the bad one.
  const std::string refused =
      R"({"HostEntries":[{"InstanceId":"a","Text1":"lab","Endpoint":"tcp:1"},{"InstanceId":"b","Text1":"far","Endpoint":"tcp:70000"}]})";
  store->SetValue(SharedStore::kHostSettingsKey, refused);
  settings::SettingsController controller;
  controller.ApplyPreset(0);
  controller.AddHostEntry("Default", "tcp", 5900, "office", 1, -1);
  // The whole document as text, so that a partial change anywhere in the controller would show and
  // not just a different entry count.
  const std::string before = controller.SaveToText();

  EXPECT_THROW(SharedStore::LoadHostSettings(controller, *store), SharedStoreException);
  EXPECT_EQ(controller.SaveToText(), before);
  std::optional<std::string> stored;
  store->GetValue(SharedStore::kHostSettingsKey, stored);
  EXPECT_EQ(stored, refused);

  // A document that loads replaces the entries.
  store->SetValue(SharedStore::kHostSettingsKey, R"({"HostEntries":[{"InstanceId":"a","Text1":"lab","Endpoint":"tcp:1"}]})");
  SharedStore::LoadHostSettings(controller, *store);
  const auto entries = controller.HostEntries()->Snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->Text1(), "lab");
  controller.Dispose();
}

TEST_F(SharedStoreTest, ASettledChangeIsSavedOffTheCallersThread) {
  auto store = std::make_shared<MemoryConfigStore>();
  // Owned by a shared_ptr because SaveOnSettled requires it.
  auto shared = std::make_shared<SharedStore>(store);
  shared->Initialize(2, 7, 0, false);
  auto controller = std::make_shared<settings::SettingsController>(std::chrono::milliseconds(10));
  controller->ApplyPreset(0);
  const auto token = shared->SaveOnSettled(controller);
  controller->SetNamedTexts(std::vector<std::pair<std::string, std::string>>{{"round", "settled"}});
  int32_t result = 0;
  std::string texts;
  // The saver thread gives no sign when it is done, so the document is polled for up to 500 x 10
  // ms = 5 s, ending as soon as the text appears. These reads can overlap the save, so the store
  // has to cope with two threads.
  for (int i = 0; i < 500 && texts != "settled"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    texts = StoredTexts(store, result);
  }
  EXPECT_EQ(texts, "settled");
  // Unsubscribed before the controller is disposed, so no further change asks this store for a
  // save.
  controller->Settled.Unsubscribe(token);
  controller->Dispose();
}

TEST_F(SharedStoreTest, TwoProcessesSavingUnderTheSlotKeepEachOthersLastChange) {
  // The temporary store is gone at the end of this statement, so the parent holds none while it
  // forks.
  SeedDocument(OpenGroupStore());
  // Short polls, but a lease and a wait that a save on a loaded machine never outlasts: a slot taken over
  // from a live holder lets both write at once, and the merge is only guaranteed under the slot.
  const SharedStore::SlotTiming timing{std::chrono::milliseconds(5000), std::chrono::milliseconds(5), 1000};
  constexpr int kRounds = 200;
  const pid_t app = Spawn([&] {
    Side side(OpenGroupStore(), false, timing);
    for (int round = 1; round <= kRounds; ++round) side.AppSave(round);
    return true;
  });
  const pid_t extension = Spawn([&] {
    Side side(OpenGroupStore(), true, timing);
    for (int round = 1; round <= kRounds; ++round) side.ExtensionSave(round);
    return true;
  });
  EXPECT_EQ(Wait(app), 0);
  EXPECT_EQ(Wait(extension), 0);
  // Whichever saved last, the other's last change must survive: one final app save carries both.
  auto store = OpenGroupStore();
  int32_t result = 0;
  // Both checks hold whoever saved last. If it was the app, it took over the newer result 1200; if
  // it was the extension, its fresh copy already held the text of round 200.
  const std::string texts = StoredTexts(store, result);
  EXPECT_EQ(result, 1000 + kRounds);
  EXPECT_TRUE(texts == std::to_string(kRounds)) << texts;
}

TEST_F(SharedStoreTest, APolledStatusIsNeverTornAndOutsideToolsReadIt) {
  TARVEX_REQUIRE_PROGRAM("sqlite3");
  TARVEX_REQUIRE_PROGRAM("jq");
  OpenGroupStore();  // schema and WAL made once, before both processes open it
  constexpr int kStatuses = 300;
  const pid_t publisher = Spawn([&] {
    SharedStore shared(OpenGroupStore());
    for (int i = 1; i <= kStatuses; ++i) {
      BroadcastStatus status;
      // The same number goes into the detail, the name and the info number, so a status put
      // together from two saves would contradict itself.
      status.SetState(8, i);
      status.SetInfo("viewer-" + std::to_string(i), "tcp", i);
      shared.SaveBroadcastStatus(&status);
    }
    return true;
  });
  SharedStore reader(OpenGroupStore());
  int reads = 0;
  int last = 0;
  bool whole = true;
  for (;;) {
    // Asked before the load, so one more read follows once the publisher is known to have ended.
    // With the order reversed, the last save could fall between the read and the check and status
    // 300 would be missed. This call also reaps the child, so Wait is not used for it.
    const bool done = ::waitpid(publisher, nullptr, WNOHANG) == publisher;
    const auto [status, stamp] = reader.LoadBroadcastStatus();
    // Until the first save the key is missing, which is no error; such reads are not counted.
    if (status) {
      ++reads;
      // Every member of one status comes from the same save, and saves are seen in order.
      whole = whole && status->FirstInfo() == "viewer-" + std::to_string(status->InfoNumber()) &&
              status->Detail() == status->InfoNumber() && status->InfoNumber() >= last;
      last = status->InfoNumber();
    }
    if (done) break;
  }
  EXPECT_TRUE(whole);
  // More than one status has to be seen, or the order check would have had nothing to compare.
  EXPECT_GT(reads, 1);
  EXPECT_EQ(last, kStatuses);

  BroadcastStatus failed(std::make_exception_ptr(std::runtime_error("stopped")));
  reader.SaveBroadcastStatus(&failed);
  const std::string query = "sqlite3 " + DatabasePath().string() + " \"SELECT value FROM defaults WHERE key='" +
                            std::string(SharedStore::kStatusKey) + "'\"";
  // keys_unsorted keeps the order in the stored text, so this fixes the order of the members as
  // well as their names.
  EXPECT_EQ(RunCommand(query + " | jq -c 'keys_unsorted'"),
            R"(["state","error","detail","infoValue","timestamp"])");
  EXPECT_EQ(RunCommand(query + " | jq -r '.state, .error.hresult'"), "1\n-2146233088");
  BroadcastStatus live;
  live.SetState(8, 1);
  reader.SaveBroadcastStatus(&live);
  // A live status leaves the error member out and does not write it as null; a null error is among
  // the texts the loader refuses.
  EXPECT_EQ(RunCommand(query + " | jq -c '[.state, has(\"error\")]'"), "[8,false]");
}

TEST_F(SharedStoreTest, AProcessKilledAfterASettledSaveLeavesThatDocument) {
  TARVEX_REQUIRE_PROGRAM("sqlite3");
  TARVEX_REQUIRE_PROGRAM("jq");
  SeedDocument(OpenGroupStore());
  // The child writes one byte here after its third save has returned, which tells the parent when
  // to kill it.
  int settled[2];
  ASSERT_EQ(::pipe(settled), 0);
  const pid_t app = Spawn([&] {
    Side side(OpenGroupStore(), false, {});
    for (int round = 1;; ++round) {
      side.AppSave(round);
      const char mark = round == 3 ? 'x' : '.';
      if (round == 3 && ::write(settled[1], &mark, 1) != 1) return false;
      // Stops the child for good after round 3, so the kill lands between saves and the stored
      // round is known.
      if (round == 3) ::pause();
    }
  });
  char mark = 0;
  // Blocks until the third save is complete; killing earlier would make the expected round a
  // matter of timing.
  ASSERT_EQ(::read(settled[0], &mark, 1), 1);
  ::kill(app, SIGKILL);
  EXPECT_EQ(Wait(app), 128 + SIGKILL);
  ::close(settled[0]);
  ::close(settled[1]);
  const std::string query = "sqlite3 " + DatabasePath().string() + " \"SELECT value FROM defaults WHERE key='" +
                            std::string(SharedStore::kHostSettingsKey) + "'\"";
  EXPECT_EQ(RunCommand(query + " | jq -r 'type'"), "object");
  int32_t result = 0;
  // Opens the database anew after the kill: the save had been committed before the byte was sent,
  // so nothing depended on the child closing its store.
  EXPECT_EQ(StoredTexts(OpenGroupStore(), result), "3");
  std::optional<std::string> slot;
  OpenGroupStore()->GetValue(SharedStore::kSaveSlotKey, slot);
  // The slot is released before SaveHostSettings returns, so a process that dies between saves
  // leaves nothing for others to wait for.
  EXPECT_FALSE(slot.has_value());
}

TEST_F(SharedStoreTest, SelectPreferredHostTakesTheSmallestOrderAndTheLaterOfEqualOnes) {
  EXPECT_EQ(SharedStore::SelectPreferredHost({}), nullptr);
  // The same three objects serve all rows; the loop sets each Order again, so no row depends on
  // the one before.
  const std::vector<std::shared_ptr<settings::HostSettings>> entries = {
      std::make_shared<settings::HostSettings>(), std::make_shared<settings::HostSettings>(),
      std::make_shared<settings::HostSettings>()};
  struct Case {
    int32_t orders[3];
    size_t chosen;
  };
  // Of equal orders the later wins: {2, 1, 1} gives index 2, {2, 1, 3} gives 1. Three times
  // INT32_MAX must still choose an entry, so that value cannot serve as a mark for "none found
  // yet".
  const Case cases[] = {
      {{INT32_MAX, INT32_MAX, INT32_MAX}, 2},
      {{2, 1, 1}, 2},
      {{2, 1, 3}, 1},
      {{-5, 0, INT32_MAX}, 0},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < 3; ++i) entries[i]->SetOrder(c.orders[i]);
    // Compares pointers: the result is one of the given entries itself and not a copy.
    EXPECT_EQ(SharedStore::SelectPreferredHost(entries), entries[c.chosen]) << c.chosen;
  }
}

}  // namespace
}  // namespace tarvex::host
