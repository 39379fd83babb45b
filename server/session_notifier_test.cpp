/*
 * Checks the register through its two visible results, the events it raises and the flags left in
 * its clones. Most behaviour sits in one table, where each case runs a short script on a fresh
 * register and compares the recorded event strings and the final flag words. Two further tests
 * cover the independence of clones and calls from inside a handler.
 */
#include "server/session_notifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarvex::server {
namespace {

using foundation::Guid;

const Guid kConnA = Guid::Parse("00000000-0000-0000-0000-00000000000a");
const Guid kConnB = Guid::Parse("00000000-0000-0000-0000-00000000000b");

// The defaults give descriptions that match each other whenever the connection is the same. The
// number serves as the key for SetCurrent and plays no part in matching.
SessionDescription Desc(Guid connection, std::string t1 = "host", std::string t2 = "user", std::string t3 = "x",
                        std::string t4 = "desk", int64_t number = 0) {
  SessionDescription d;
  d.ConnectionId = connection;
  d.Text1 = std::move(t1);
  d.Text2 = std::move(t2);
  d.Text3 = std::move(t3);
  d.Text4 = std::move(t4);
  d.KeyNumber = number;
  return d;
}

// Records every event as "kind:id:flags" ("changed:-" for a record-less change, "list" for a list change).
struct Recorder {
  // The handlers capture this object's address, so a recorder must stay in place while the
  // register can still raise events.
  explicit Recorder(SessionNotifier& n) {
    auto text = [](const char* kind, const SessionEventArgs& a) {
      // Events carry the live record, so the flags are turned into text at once, before a later
      // step changes them.
      return a.Session() ? std::string(kind) + ":" + std::to_string(a.Session()->Id()) + ":" +
                               std::to_string(a.Session()->Flags())
                         : std::string(kind) + ":-";
    };
    n.SessionAdded.Subscribe([this, text](const SessionEventArgs& a) { events.push_back(text("added", a)); });
    n.SessionChanged.Subscribe([this, text](const SessionEventArgs& a) { events.push_back(text("changed", a)); });
    n.SessionRemoved.Subscribe([this, text](const SessionEventArgs& a) { events.push_back(text("removed", a)); });
    n.SessionListChanged.Subscribe([this] { events.push_back("list"); });
  }
  std::vector<std::string> events;
};

std::string FlagWord(const SessionNotifier& n) {
  std::string out;
  // Each entry ends with a space, which is why the expected texts do too; an empty register gives
  // an empty text.
  for (const auto& s : n.GetSessions()) out += std::to_string(s->Id()) + "=" + std::to_string(s->Flags()) + " ";
  return out;
}

TEST(SessionNotifierTest, FlagsForKind) {
  EXPECT_EQ(SessionNotifier::FlagsForKind(1), 0x1);
  EXPECT_EQ(SessionNotifier::FlagsForKind(2), 0x4);
  EXPECT_EQ(SessionNotifier::FlagsForKind(3), 0x8);
  // 0 and 4 lie just outside the known kinds on either side.
  EXPECT_EQ(SessionNotifier::FlagsForKind(0), 0);
  EXPECT_EQ(SessionNotifier::FlagsForKind(4), 0);
}

TEST(SessionNotifierTest, CountedFlagSequences) {
  struct Case {
    const char* name;
    std::function<void(SessionNotifier&)> run;
    std::vector<std::string> events;
    // The expected FlagWord text after the script has run.
    std::string register_;
  };
  const Case cases[] = {
      {"kind 1 twice needs two removals",
       [](SessionNotifier& n) {
         n.AddOrUpdate(Desc(kConnA), {}, 1);
         n.AddOrUpdate(Desc(kConnA), {}, 1);
         // The count goes from 2 to 1, so the bit stays and the event is a change. The next
         // removal reaches 0 and reports the record with no flags.
         n.Remove(Desc(kConnA), 1);
         n.Remove(Desc(kConnA), 1);
       },
       {"added:0:1", "changed:0:1", "changed:0:1", "removed:0:0"},
       ""},
      {"kinds 2 and 3 make 0xC; removing 2 leaves 0x8",
       [](SessionNotifier& n) {
         n.AddOrUpdate(Desc(kConnA), {}, 2);
         // 0x4 | 0x8 = 0xC, shown as 12 in the event.
         n.AddOrUpdate(Desc(kConnA), {}, 3);
         n.Remove(Desc(kConnA), 2);
       },
       {"added:0:4", "changed:0:12", "changed:0:8"},
       "0=8 "},
      {"letter case and the third text do not matter, the connection does",
       [](SessionNotifier& n) {
         n.AddOrUpdate(Desc(kConnA), {}, 1);
         // Matches the first session despite the different case and third text, so its flags
         // become 1 | 4 = 5 and no record is added.
         n.AddOrUpdate(Desc(kConnA, "HOST", "User", "other", "DESK"), {}, 2);
         n.AddOrUpdate(Desc(kConnB), {}, 1);
       },
       {"added:0:1", "changed:0:5", "added:1:1"},
       "0=5 1=1 "},
      {"removing an unknown session raises nothing",
       [](SessionNotifier& n) { n.Remove(Desc(kConnA), 1); },
       {},
       ""},
      {"ids are never reused",
       [](SessionNotifier& n) {
         n.AddOrUpdate(Desc(kConnA), {}, 1);
         n.Remove(Desc(kConnA), 1);
         // The register is empty again, yet the new record gets id 1.
         n.AddOrUpdate(Desc(kConnA), {}, 1);
       },
       {"added:0:1", "removed:0:0", "added:1:1"},
       "1=1 "},
      {"an unknown kind adds a session without bits; a sweep takes it",
       [](SessionNotifier& n) {
         n.AddOrUpdate(Desc(kConnA), {}, 7);
         // The empty key marks nothing, but the sweep still drops the record without bits, so a
         // list event replaces the record-less change.
         n.SetCurrent(SessionKey{});
       },
       {"added:0:0", "list"},
       ""},
      {"the current mark is counted on the match and withdrawn from the rest",
       [](SessionNotifier& n) {
         n.AddOrUpdate(Desc(kConnA, "h", "u", "", "d", 5), {}, 1);
         n.AddOrUpdate(Desc(kConnB, "h", "u", "", "d", 6), {}, 2);
         n.SetCurrent(SessionKey{5, {}, false});
         // Session 0 loses the mark, 3 to 1, without an event of its own; only the new current
         // session, 4 | 2 = 6, is reported.
         n.SetCurrent(SessionKey{6, {}, false});
       },
       {"added:0:1", "added:1:4", "changed:0:3", "changed:1:6"},
       "0=1 1=6 "},
      {"an empty key changes nothing but reports a record-less change",
       [](SessionNotifier& n) {
         n.AddOrUpdate(Desc(kConnA), {}, 1);
         n.SetCurrent(SessionKey{});
       },
       {"added:0:1", "changed:-"},
       "0=1 "},
      {"clearing kind 1 also clears the current mark, on every session when no texts are given",
       [](SessionNotifier& n) {
         n.AddOrUpdate(Desc(kConnA, "h", "u", "", "d", 5), {}, 1);
         n.AddOrUpdate(Desc(kConnB), {}, 3);
         n.SetCurrent(SessionKey{5, {}, false});
         // Withdraws 0x3 from both sessions. Session 0 falls from 3 to 0 and is swept, while
         // session 1 holds only 0x8 and keeps it.
         n.ClearKind(1, "", "", Guid{}, "");
       },
       {"added:0:1", "added:1:8", "changed:0:3", "list"},
       "1=8 "},
      {"clearing by connection touches only that session",
       [](SessionNotifier& n) {
         n.AddOrUpdate(Desc(kConnA), {}, 2);
         n.AddOrUpdate(Desc(kConnB), {}, 2);
         // The texts must match as well as the connection, again ignoring letter case. Session 0
         // has the same texts but another connection and keeps its 4.
         n.ClearKind(2, "USER", "desk", kConnB, "Host");
       },
       {"added:0:4", "added:1:4", "list"},
       "0=4 "},
      {"clearing by texts touches every session with them; nothing changed still reports",
       [](SessionNotifier& n) {
         n.AddOrUpdate(Desc(kConnA, "h", "u1", "", "d"), {}, 3);
         n.AddOrUpdate(Desc(kConnB, "h", "u2", "", "d"), {}, 3);
         n.ClearKind(3, "U1", "D", Guid{}, "");
         // The session with these texts has no kind 2 bit, so its 8 stays, but the second list
         // event is still raised.
         n.ClearKind(2, "u2", "d", Guid{}, "");
       },
       {"added:0:8", "added:1:8", "list", "list"},
       "1=8 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new register for each case makes the ids start at 0 again, and the recorder must subscribe
    // before the script runs.
    SessionNotifier notifier;
    Recorder recorder(notifier);
    c.run(notifier);
    EXPECT_EQ(recorder.events, c.events);
    EXPECT_EQ(FlagWord(notifier), c.register_);
  }
}

TEST(SessionNotifierTest, CopiesDoNotFollowTheRegister) {
  SessionNotifier notifier;
  notifier.AddOrUpdate(Desc(kConnA), std::string("first"), 1);
  auto copies = notifier.GetSessions();
  // The live record now has flags 1 | 4 = 5, while the copy taken before must still show 1.
  notifier.AddOrUpdate(Desc(kConnA), {}, 2);
  // Stops the test on a wrong size, before the element is read below.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0]->Flags(), 0x1);
  EXPECT_EQ(std::any_cast<std::string>(copies[0]->Name()), "first");
}

TEST(SessionNotifierTest, AHandlerMayCallBackIntoTheRegister) {
  SessionNotifier notifier;
  // The handler runs inside AddOrUpdate on the same thread. Remove takes the register's mutex
  // again, so this would hang if the event were raised under the lock.
  notifier.SessionAdded.Subscribe([&](const SessionEventArgs& a) { notifier.Remove(Desc(kConnA), 1); });
  notifier.AddOrUpdate(Desc(kConnA), {}, 1);
  EXPECT_TRUE(notifier.GetSessions().empty());
}

}  // namespace
}  // namespace tarvex::server
