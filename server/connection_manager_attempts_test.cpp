/*
 * Checks the bookkeeping that the connection manager does around attempts and sessions, against a
 * fake environment that supplies the entries and the time. The fixture configures one entry "a" at
 * tcp:5000 and loads it into the manager; the tests then set fields of the manager's entry or
 * replace the configured list, make one manager call and compare the result. Covered are stored
 * attempt results, rescheduling after a session ends, the attributes of a started session, the
 * search for a matching entry, and moving a profile's entries into and out of the process-wide
 * list.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/config/config_identity.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "server/connection_manager.h"
#include "server/remote_session.h"
#include "server/testing/fake_manager_environment.h"
#include "settings/host_settings_list.h"
#include "settings/profile_store.h"
#include "settings/settings_controller.h"
#include "settings/settings_profile.h"
#include "settings/settings_row_provider.h"
#include "settings/status_row_provider.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::server {
namespace {

class ConnectionAttemptsTest : public settings::SettingsEnvironment {
 protected:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    settings::SettingsController::Instance()->SetIdentityText(
        foundation::ConfigIdentity::Instance().GetOrCreateGuid().ToString());
    auto entry = std::make_shared<settings::HostSettings>();
    entry->SetInstanceId("a");
    entry->SetText1("Entry A");
    entry->SetHost("tcp");
    entry->SetPort(5000);
    env->SetEntries({entry});
    // The manager works on its own list, so the configured entry has to be loaded before First()
    // can find it. Loading a new entry also sets its state to -1 and its Value206 to 1.
    manager->ReloadEntries(true);
  }

  // The snapshot shares its elements with the manager, so a change made through the returned
  // pointer changes the manager's entry. An empty list makes at(0) throw.
  std::shared_ptr<SessionConfig> First() { return manager->EntriesSnapshot().at(0); }

  std::shared_ptr<RemoteSession> Session(const std::string& peerName, const std::string& endpoint) {
    auto session = RemoteSession::Create();
    // The lambda copies both strings, because the parameters are references that may be gone by
    // the time the source is asked.
    session->SetDetailsSource([=] {
      PeerDetails details;
      details.PeerName = peerName;
      details.Endpoint = endpoint;
      return std::optional<PeerDetails>(details);
    });
    // Must follow SetDetailsSource, which supplies the peer name and endpoint captured here.
    session->CaptureDetails();
    return session;
  }

  // Declared before manager, since members are initialised in declaration order and Create(env)
  // needs a finished environment.
  std::shared_ptr<test::FakeManagerEnvironment> env = std::make_shared<test::FakeManagerEnvironment>();
  std::shared_ptr<ConnectionManager> manager = ConnectionManager::Create(env);
};

TEST_F(ConnectionAttemptsTest, AReportKeepsAnEarlierResultForTheDueMarkAndStampsSuccess) {
  struct Case {
    uint32_t old;
    uint32_t code;
    uint32_t stored;
  };
  // Code 1 is only the mark of a due entry, so it must not hide a real earlier result: 0x80004005
  // then 1 stays 0x80004005. A success or a new failure does replace what was there, as the last
  // two rows show.
  const Case cases[] = {
      {0x80004005, 1, 0x80004005}, {1, 1, 1}, {0x80004005, 0, 0}, {0, 0xC004C006, 0xC004C006},
  };
  const auto settings = First()->Settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.old << " then " << c.code);
    settings->SetValue206(static_cast<int32_t>(c.old));
    // Cleared in every round, because the third row stamps a time that would otherwise still be
    // there when the fourth expects none.
    settings->SetTime205(foundation::TimeValue());
    manager->ReportAttempt(4, "Entry A", "tcp:5000", settings, std::nullopt, std::nullopt,
                           static_cast<int32_t>(c.code), std::nullopt, std::nullopt);
    EXPECT_EQ(settings->Value206(), static_cast<int32_t>(c.stored));
    EXPECT_EQ(manager->Status().State, 4);
    if (c.stored == 0) {
      // A success leaves both times equal; another stored result leaves Time205 at the default set
      // above.
      EXPECT_EQ(settings->Time205(), settings->Time204());
    } else {
      EXPECT_EQ(settings->Time205(), foundation::TimeValue());
    }
  }
}

TEST_F(ConnectionAttemptsTest, AnEndedSessionReschedulesItsEntry) {
  struct Case {
    const char* name;
    int32_t lastResult;
    bool reconnect;
    int32_t delay;
    bool restart;
    int32_t state;
    int32_t after;  // NextAttempt minus now; -1: unchanged
  };
  // The fifth row repeats the inputs of the second, so the restart mark alone turns a wait of
  // 10000 into no schedule. The first row is scheduled through its last result, since reconnect is
  // false there.
  const Case cases[] = {
      {"ended for good: at least 15 minutes, even without reconnect", static_cast<int32_t>(0x8A0C2002u), false, 0,
       false, 1, 900000},
      {"reconnect: at least the minimum gap", 0, true, 5000, false, 1, 10000},
      {"reconnect: a longer delay is kept", 0, true, 20000, false, 1, 20000},
      {"no reconnect: nothing scheduled", 0, false, 0, false, 0, -1},
      {"during a restart: nothing scheduled", 0, true, 5000, true, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = First();
    const auto id = foundation::Guid::NewRandom();
    {
      foundation::ReentrantLockGuard guard(manager->Lock(), true);
      // Puts the entry into the condition of a live session, so that each field expected to be
      // cleared below starts out set.
      entry->State = 0;
      // A recognisable mark: rows that schedule nothing expect to find 7 again.
      entry->NextAttempt = 7;
      entry->SessionSeen = true;
      entry->Connected = true;
      entry->SessionId = id;
      entry->Settings->SetValue206(c.lastResult);
    }
    if (c.restart) manager->BeginRestart();
    // The session carries the entry's instance id as peer name, its endpoint and its session id,
    // which ties it to this entry.
    auto session = Session("a", entry->Settings->Endpoint());
    session->SetSessionId(id);
    // True in each row, also where nothing is scheduled, so the result does not tell whether a new
    // attempt is due.
    EXPECT_TRUE(manager->SessionEnded(session.get(), c.reconnect, c.delay));
    // Held until the end of the round, including the Watchdog call; that works because the lock is
    // reentrant and the call comes from the same thread.
    foundation::ReentrantLockGuard guard(manager->Lock(), true);
    EXPECT_FALSE(entry->SessionSeen);
    EXPECT_FALSE(entry->Connected);
    EXPECT_FALSE(entry->Settings->Flag208());
    EXPECT_EQ(entry->SessionId, foundation::Guid{});
    EXPECT_EQ(entry->State, c.state);
    if (c.after >= 0) {
      // NextAttempt is a point on the wrapping tick count, so the remaining wait is taken as a
      // difference. It can be compared exactly because the time comes from the fake environment.
      EXPECT_EQ(ConnectionManager::Elapsed(entry->NextAttempt, env->Now()), c.after);
    } else {
      EXPECT_EQ(entry->NextAttempt, 7);
    }
    manager->Watchdog();  // ends the restart mark
  }
  // A session without a peer name reschedules nothing.
  EXPECT_FALSE(manager->SessionEnded(Session("", "tcp:5000").get(), true, 0));
}

// A started session of an entry with its own settings profile gets the profile's four attributes, so that
// the peer is served that profile's settings; an entry of the default or the blank profile writes none.
TEST_F(ConnectionAttemptsTest, AStartedSessionOfAnOwnProfileEntryServesThatProfile) {
  const auto guid = foundation::Guid::NewRandom();
  // The store is process-wide, so the profile is removed again at the end of the test.
  settings::ProfileStore::Instance()->AddOrUpdate("office", std::nullopt, guid.ToString(), "123456");
  struct Case {
    std::string source;
    bool own;
  };
  const Case cases[] = {
      {"office", true}, {std::string(SessionConfig::kDefaultProfile), false},
      {std::string(SessionConfig::kBlankProfile), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto entry = std::make_shared<settings::HostSettings>();
    entry->SetInstanceId("b");
    entry->SetText1("Entry B");
    entry->SetHost("tcp");
    entry->SetPort(5001);
    entry->SetSource(c.source);
    // Replaces the configured list and reloads it before the session starts, so that the manager
    // knows an entry with this round's source.
    env->SetEntries({entry});
    manager->ReloadEntries(true);
    // Peer name and endpoint repeat the instance id, host and port given to the entry above.
    auto session = Session("b", "tcp:5001");
    EXPECT_EQ(manager->SessionStarted(session.get()), 0);
    const auto profile = session->Attribute(settings::SettingsRowProvider::kProfileKey);
    const auto mode = session->Attribute(settings::StatusRowProvider::kSessionModeProperty);
    if (c.own) {
      EXPECT_EQ(profile, "office");
      EXPECT_EQ(session->Attribute(RemoteSession::kIdentityIdKey), guid.ToString());
      EXPECT_EQ(session->Attribute(RemoteSession::kIdentityNumberKey), "123456");
      EXPECT_EQ(mode, "5");
    } else {
      // Expects the attribute to be absent, which differs from being present with an empty text.
      EXPECT_EQ(profile, std::nullopt);
      EXPECT_EQ(session->Attribute(RemoteSession::kIdentityIdKey), std::nullopt);
      EXPECT_EQ(mode, std::nullopt);
    }
  }
  settings::ProfileStore::Instance()->Remove("office");
}

TEST_F(ConnectionAttemptsTest, DuplicateTestWithoutAnEndpointFindsNothing) {
  SessionConfig candidate;  // no settings, so no endpoint
  // Preset to a value that is no valid answer here, so that the -1 below proves the call wrote it.
  int32_t index = 5;
  EXPECT_EQ(manager->FindEntry(candidate, 1, index), 0);
  EXPECT_EQ(index, -1);
  // The same endpoint and identity, idle and without a session, serves the candidate.
  const auto entry = First();
  SessionConfig twin;
  twin.Settings = entry->Settings;
  twin.IdentityId = entry->IdentityId;
  {
    foundation::ReentrantLockGuard guard(manager->Lock(), true);
    entry->State = 0;
    // Loading left 1 here, the mark of an entry not tried yet; the match below is wanted for an
    // entry whose last result is 0.
    entry->Settings->SetValue206(0);
  }
  EXPECT_EQ(manager->FindEntry(twin, 1, index), 2);
  EXPECT_EQ(index, 0);
  // Only the candidate changes, not the manager's entry, and that alone moves the answer from 2 to
  // 3.
  twin.Connected = true;
  EXPECT_EQ(manager->FindEntry(twin, 1, index), 3);
}

}  // namespace
}  // namespace tarvex::server

namespace tarvex::server {
namespace {

TEST_F(ConnectionAttemptsTest, AProfilesEntriesJoinTheProcessWideListAndLeaveIt) {
  auto global = settings::SettingsController::Instance();
  global->ClearHostEntries(false);
  // "Gone" belongs to profile "p" but is missing from the profile's own list below, so applying
  // the profile has to remove it. "Other" has an empty source and must survive both calls.
  global->AddHostEntry("p", "tcp", 6000, "Gone", 1, -1);
  auto kept = global->AddHostEntry("p", "tcp", 5000, "Kept", 1, -1);
  global->AddHostEntry("", "tcp", 7000, "Other", 1, -1);
  auto profile = std::make_shared<settings::SettingsProfile>();
  profile->Name = "p";
  profile->Controller = settings::SettingsProfile::PrepareController("p");
  profile->Controller->ClearHostEntries(false);
  auto ownKept = profile->Controller->AddHostEntry("p", "tcp", 5000, "Kept", 1, -1);
  auto ownNew = profile->Controller->AddHostEntry("p", "tcp", 5001, "New", 1, -1);
  // A known id, to show that a newly added entry takes over the id it has in the profile.
  ownNew->SetInstanceId("new-entry");

  manager->ApplyProfileEntries(*profile);
  auto texts = [&] {
    std::vector<std::string> result;
    for (const auto& entry : global->HostEntries()->Snapshot()) result.push_back(entry->Text1());
    // Sorted so that the comparison does not depend on the list order.
    std::sort(result.begin(), result.end());
    return result;
  };
  EXPECT_EQ(texts(), (std::vector<std::string>{"Kept", "New", "Other"}));
  // For an entry already in the list the id travels the other way, from the process-wide entry to
  // the profile's.
  EXPECT_EQ(ownKept->InstanceId(), kept->InstanceId());
  std::shared_ptr<settings::HostSettings> added;
  for (const auto& entry : global->HostEntries()->Snapshot()) {
    if (entry->Text1() == "New") added = entry;
  }
  ASSERT_TRUE(added);
  EXPECT_EQ(added->InstanceId(), "new-entry");
  EXPECT_EQ(added->Source(), "p");

  manager->RemoveProfileEntries(*profile);
  // Removal goes by source, so both the kept and the added entry leave.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Other"}));
}

}  // namespace
}  // namespace tarvex::server
