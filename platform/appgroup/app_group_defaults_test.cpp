/*
 * Exercises AppGroupDefaults on real SQLite files in a temporary directory, both within one
 * process and between several. The fixture's folder_ is shared state: OpenStore and StartPeer read
 * it when called, so changing it moves later opens to another database. Single-process cases cover
 * round trips, permissions, refused input, damaged rows and the conditional writes. Cross-process
 * cases either start the peer program, which writes or checks self-describing rounds, or fork this
 * process so that several openers or inserters collide.
 */
#include "platform/appgroup/app_group_defaults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/testing/peer_process.h"
#include "platform/appgroup/app_group_peer_values.h"
#include "platform/testing/forked_processes.h"

namespace tarvex::platform {
namespace {

struct PeerResult {
  // Starts at -1 so that a result never filled in cannot pass for one of the peer's own statuses,
  // which are 0, 1 and 2.
  int exitCode = -1;
  std::string output;
};

class AppGroupDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/appgroup-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Only named here, not created, so the first OpenStore has to make the folder itself.
    folder_ = root_ / "group.test";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::shared_ptr<AppGroupDefaults> OpenStore() { return AppGroupDefaults::Open(folder_, "suite"); }

  // Starts the peer program on the same suite.
  std::unique_ptr<foundation::PeerProcess> StartPeer(const std::vector<std::string>& args) {
    // The peer expects folder, suite, mode and argument in this order and exits with 2 when fewer
    // than four follow the program name.
    std::vector<std::string> all = {kPeerPath, folder_.string(), "suite"};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<foundation::PeerProcess>(all);
  }

  PeerResult RunPeer(const std::vector<std::string>& args) {
    PeerResult result;
    result.exitCode = StartPeer(args)->Finish(&result.output);
    return result;
  }

  static constexpr const char* kPeerPath = TARVEX_APP_GROUP_PEER;
  std::filesystem::path root_;
  std::filesystem::path folder_;
};

TEST_F(AppGroupDefaultsTest, EachKindReadsBackAsWritten) {
  auto store = OpenStore();
  // The length 3 on "a\0b" keeps the NUL inside the string; the store binds and reads by byte
  // count, so all three bytes must return. The last key and value are SQL text that would do
  // damage if it were spliced into a statement instead of bound.
  const std::vector<std::pair<std::string, DefaultsValue>> cases = {
      {"text", std::string("plain text")},
      {"empty text", std::string()},
      {"text with zero", std::string("a\0b", 3)},
      {"map", DefaultsTextMap{{"a", "1"}, {"b", std::nullopt}, {"c", ""}}},
      {"empty map", DefaultsTextMap{}},
      {"list", DefaultsTextMapList{{{"k", "first"}}, {}, {{"k", "third"}, {"z", "\xC3\xA9"}}}},
      {"empty list", DefaultsTextMapList{}},
      {"'); DROP TABLE defaults; --", std::string("'; DELETE FROM defaults; --")},
  };
  // Writes everything before the first read, so a write that harmed another key's row shows up
  // below.
  for (const auto& [key, value] : cases) store->Set(key, value);
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    const auto read = store->Get(key);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, value);
  }
  // A fresh object over the same suite sees the same values.
  auto again = OpenStore();
  for (const auto& [key, value] : cases) EXPECT_EQ(again->Get(key), value) << key;
}

TEST_F(AppGroupDefaultsTest, MissingKeysReadAsNoneAndRemoveForgets) {
  auto store = OpenStore();
  EXPECT_FALSE(store->Get("never written").has_value());
  // A DELETE that matches no row still ends in SQLITE_DONE, so this must not throw.
  store->Remove("never written");
  store->Set("k", std::string("v"));
  // The upsert replaces the kind along with the text; with a stale kind the map would be decoded
  // as a text.
  store->Set("k", DefaultsTextMap{{"x", "y"}});
  EXPECT_EQ(store->Get("k"), DefaultsValue(DefaultsTextMap{{"x", "y"}}));
  store->Remove("k");
  EXPECT_FALSE(store->Get("k").has_value());
  EXPECT_FALSE(OpenStore()->Get("k").has_value());
}

TEST_F(AppGroupDefaultsTest, FolderAndFilesAreOwnerOnly) {
  auto store = OpenStore();
  // The store stays open through the checks below because SQLite normally deletes the -wal and
  // -shm files when the last connection closes.
  store->Set("k", std::string("v"));
  struct stat info {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    const std::string path = store->DatabasePath().string() + suffix;
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
}

TEST_F(AppGroupDefaultsTest, ExistingWideFileIsNarrowed) {
  std::filesystem::create_directories(folder_);
  const std::string path = (folder_ / "suite.defaults.sqlite").string();
  ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  // The umask may already have narrowed the mode given to open: under 077, 0644 becomes 0600 and
  // the test would prove nothing. chmod ignores the umask.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  OpenStore()->Set("k", std::string("v"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AppGroupDefaultsTest, FolderOrStoreFileOfAnotherUserIsRefused) {
  // Handing a folder or file to another user needs root; without it, a folder of root's stands in.
  constexpr uid_t kOtherUser = 65534;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::filesystem::path folder;
    std::string foreignFile;
  };
  const Case cases[] = {
      {"world-writable folder of another user", root_ / "foreign", ""},
      {"store file of another user", root_ / "own", "suite.defaults.sqlite"},
      {"journal file of another user", root_ / "own-wal", "suite.defaults.sqlite-wal"},
  };
  for (const Case& c : cases) {
    // The two file cases depend on chown, so without root only the folder case runs.
    if (!root && !c.foreignFile.empty()) continue;
    std::filesystem::path folder = c.folder;
    if (!root) {
      folder = "/tmp";
    } else if (c.foreignFile.empty()) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
      // mkdir applies the umask, for example 0777 under 022 gives 0755, so the wide mode is set
      // again explicitly.
      ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
      ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    } else {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      const std::filesystem::path file = folder / c.foreignFile;
      ::close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
      // The folder itself is owned by this user with mode 0700, so the refusal has to come from
      // the owner check on the file. Root can open the file anyway, which leaves the fstat
      // comparison to decide.
      ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
    }
    EXPECT_THROW(AppGroupDefaults::Open(folder, "suite"), std::system_error) << c.name;
  }
}

TEST_F(AppGroupDefaultsTest, RefusesUnsafeNamesAndUnstorableText) {
  for (const char* suite : {"", "..", "../escape", "a/b"}) {
    EXPECT_THROW(AppGroupDefaults::Open(folder_, suite), std::invalid_argument) << suite;
  }
  // With folder_ at root_/group.test, "../escape" would have resolved to this path; the name check
  // comes before any file is created.
  EXPECT_FALSE(std::filesystem::exists(root_ / "escape.defaults.sqlite"));
  auto store = OpenStore();
  store->Set("k", std::string("kept"));
  // Encoding runs before the lock and the statement, so its exception leaves the earlier row
  // untouched.
  EXPECT_THROW(store->Set("k", DefaultsTextMap{{"a", std::string("\xFF\xFE")}}), std::invalid_argument);
  EXPECT_EQ(store->Get("k"), DefaultsValue(std::string("kept")));
}

TEST_F(AppGroupDefaultsTest, ForeignShapesAreReportedNotGuessed) {
  auto store = OpenStore();
  sqlite3* db = nullptr;
  // A raw connection bypasses the encoder, the only way here to get malformed rows into the table.
  ASSERT_EQ(sqlite3_open(store->DatabasePath().c_str(), &db), SQLITE_OK);
  const char* rows =
      "INSERT INTO defaults VALUES('bad json', 2, '{');"
      "INSERT INTO defaults VALUES('number in map', 2, '{\"a\":1}');"
      "INSERT INTO defaults VALUES('list of texts', 3, '[\"a\"]');"
      "INSERT INTO defaults VALUES('map as list', 3, '{}');"
      "INSERT INTO defaults VALUES('unknown kind', 9, 'x');";
  ASSERT_EQ(sqlite3_exec(db, rows, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  for (const char* key : {"bad json", "number in map", "list of texts", "map as list", "unknown kind"}) {
    // Get decodes after the statement is reset and the lock released, so one throw does not hinder
    // the next key on the same store.
    EXPECT_THROW(store->Get(key), DefaultsShapeError) << key;
  }
}

TEST_F(AppGroupDefaultsTest, ValueWrittenByOneProcessIsReadByAFreshOne) {
  OpenStore()->Set("peer.text", std::string("from the test"));
  const PeerResult read = RunPeer({"get", "peer.text"});
  EXPECT_EQ(read.exitCode, 0);
  EXPECT_EQ(read.output, "from the test");
  EXPECT_EQ(RunPeer({"get", "never written"}).output, "<none>");

  // Writes rounds 1 to 3 over the same two keys, replacing the text stored above.
  ASSERT_EQ(RunPeer({"write", "3"}).exitCode, 0);
  std::string problem;
  auto store = OpenStore();
  EXPECT_TRUE(peer_values::CheckRound(*store, problem)) << problem;
  // CheckRound also accepts missing keys and older rounds, so the final round is pinned here. For
  // round 3 the text is "3|", then 50 + 111 % 400 = 161 threes, then "|3".
  EXPECT_EQ(store->Get("peer.text"), DefaultsValue(peer_values::TextOf(3)));
}

TEST_F(AppGroupDefaultsTest, ConcurrentWriterAndReadersSeeOnlyWholeValues) {
  // Create the database and switch it to WAL before the peers start, as the processes of a group do.
  auto store = OpenStore();
  auto writer = StartPeer({"write", "300"});
  auto reader = StartPeer({"read", "1500"});
  // This process reads as a third party until the writer is done.
  int reads = 0;
  std::string problem;
  bool whole = true;
  for (;;) {
    // Sampled before the check, so the last pass reads after the writer has exited and covers its
    // final values.
    const bool writerDone = writer->HasExited();
    // Once a check fails the && skips later ones, which keeps the first problem's message while
    // the loop still waits for the writer.
    whole = whole && peer_values::CheckRound(*store, problem);
    ++reads;
    if (writerDone) {
      EXPECT_EQ(writer->Finish(), 0);
      break;
    }
  }
  EXPECT_TRUE(whole) << problem;
  // More than one pass means the writer had not yet exited when the first began, so at least that
  // check started during its run.
  EXPECT_GT(reads, 1);
  EXPECT_EQ(reader->Finish(), 0);
  EXPECT_EQ(store->Get("peer.text"), DefaultsValue(peer_values::TextOf(300)));
}

TEST_F(AppGroupDefaultsTest, InsertIfAbsentKeepsTheFirstValueAndCompareAndSetNeedsTheExpectedOne) {
  auto store = OpenStore();
  EXPECT_EQ(store->InsertIfAbsent("k", std::string("first")), DefaultsValue(std::string("first")));
  EXPECT_EQ(store->InsertIfAbsent("k", std::string("second")), DefaultsValue(std::string("first")));
  EXPECT_EQ(store->Get("k"), DefaultsValue(std::string("first")));

  const DefaultsValue map = DefaultsTextMap{{"a", "1"}, {"b", std::nullopt}};
  struct Case {
    const char* name;
    std::optional<DefaultsValue> expected;
    bool swapped;
    DefaultsValue after;
  };
  // The cases run in order on one key: each starts from the value the previous one left, so
  // reordering them changes the expected results.
  const Case cases[] = {
      {"stale text", std::string("other"), false, std::string("first")},
      {"absent while stored", std::nullopt, false, std::string("first")},
      {"same text", std::string("first"), true, map},
      {"same map", map, true, std::string("")},
      {"same text, other kind", DefaultsTextMap{}, false, std::string("")},
  };
  for (const Case& c : cases) {
    // A refused swap offers "never", a value no case expects afterwards, so a write that slipped
    // through is caught by the Get below.
    const DefaultsValue next = c.swapped ? c.after : DefaultsValue(std::string("never"));
    EXPECT_EQ(store->CompareAndSet("k", c.expected, next), c.swapped) << c.name;
    EXPECT_EQ(store->Get("k"), c.after) << c.name;
  }
  EXPECT_TRUE(store->CompareAndSet("missing", std::nullopt, std::string("made")));
  EXPECT_EQ(store->Get("missing"), DefaultsValue(std::string("made")));
}

TEST_F(AppGroupDefaultsTest, CompareAndRemoveRemovesOnlyTheExpectedValue) {
  auto store = OpenStore();
  const DefaultsValue map = DefaultsTextMap{{"a", "1"}};
  struct Case {
    const char* name;
    std::optional<DefaultsValue> stored;
    DefaultsValue expected;
    bool removed;
  };
  // "token-12" against "token-1" shows that whole texts are compared, not prefixes. The map set
  // against its JSON text must be refused because the kinds differ even where the stored text
  // agrees.
  const Case cases[] = {
      {"same text", std::string("token-1"), std::string("token-1"), true},
      {"another owner's text", std::string("token-2"), std::string("token-1"), false},
      {"text prefix", std::string("token-12"), std::string("token-1"), false},
      {"same map", map, map, true},
      {"map against its text", map, std::string(R"({"a":"1"})"), false},
      {"key not stored", std::nullopt, std::string(""), false},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left; the case with nothing stored relies on it.
    store->Remove("slot");
    if (c.stored) store->Set("slot", *c.stored);
    EXPECT_EQ(store->CompareAndRemove("slot", c.expected), c.removed) << c.name;
    EXPECT_EQ(store->Get("slot"), c.removed ? std::nullopt : c.stored) << c.name;
  }
}

TEST_F(AppGroupDefaultsTest, ManyProcessesOpeningAFreshStoreAtOnceAllSucceed) {
  // The first opener switches the file to WAL and creates the table; the others meet its locks.
  for (int round = 0; round < 60; ++round) {
    // A new folder per round makes the set-up race happen again. It is assigned before the fork so
    // that the children inherit it.
    folder_ = root_ / ("fresh" + std::to_string(round));
    const auto answers = testing::RunForkedTogether(4, [&] {
      auto store = OpenStore();
      store->Set("who", std::to_string(::getpid()));
      return std::string("opened");
    });
    ASSERT_EQ(answers.size(), 4u);
    for (const auto& answer : answers) ASSERT_TRUE(answer.ok) << "round " << round << ": " << answer.output;
  }
}

TEST_F(AppGroupDefaultsTest, ProcessesInsertingAtOnceAgreeOnOneValue) {
  for (int round = 0; round < 10; ++round) {
    folder_ = root_ / ("insert" + std::to_string(round));
    // Sets up the database first, leaving only the inserts to race. The temporary store closes at
    // once, so no open SQLite connection is carried across the fork.
    OpenStore();
    const auto answers = testing::RunForkedTogether(6, [&] {
      // Each child offers its own process id. One insert takes effect, the others hit ON CONFLICT
      // DO NOTHING and read back the winner's id.
      const DefaultsValue stored = OpenStore()->InsertIfAbsent("only", std::to_string(::getpid()));
      return std::get<std::string>(stored);
    });
    ASSERT_EQ(answers.size(), 6u);
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer.ok) << answer.output;
      EXPECT_EQ(answer.output, answers[0].output) << "round " << round;
    }
    // Agreement among the answers is not enough; the agreed value must also be the one left in the
    // database.
    EXPECT_EQ(OpenStore()->Get("only"), DefaultsValue(answers[0].output));
  }
}

}  // namespace
}  // namespace tarvex::platform
