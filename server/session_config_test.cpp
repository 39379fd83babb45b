/*
 * Tests how session configurations are loaded from and compared with host settings entries, how
 * the configuration list looks up and copies its records, and how SessionInfo counts flags and
 * compares descriptions. The configuration tests share a fixture with a known installation
 * identity, an emptied profile store and one prepared entry. A test typically loads a record
 * first, then changes the entry or a store and asks Matches again. The list and SessionInfo tests
 * build their own objects and need no fixture.
 */
#include "server/session_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/config/config_identity.h"
#include "server/session_config_list.h"
#include "server/session_info.h"
#include "settings/profile_store.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::server {
namespace {

using foundation::Guid;
using settings::HostSettings;

// Two different identities, so that a test can tell the installation's (kGuidA) from that of a
// stored profile (kGuidB).
constexpr std::string_view kGuidA = "11111111-2222-3333-4444-555555555555";
constexpr std::string_view kGuidB = "99999999-8888-7777-6666-555555555555";

class SessionConfigTest : public settings::SettingsEnvironment {
 protected:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    // The profile store is a singleton; a "Work" profile left by another test would change which
    // identity Load picks.
    settings::ProfileStore::Instance()->Clear();
    settings::SettingsController::Instance()->SetIdentityText(kGuidA);
    // Value6 and Source are left as the entry's constructor sets them, so the entry names no
    // profile of its own.
    entry = std::make_shared<HostSettings>();
    entry->SetInstanceId("entry-1");
    entry->SetHost("tls");
    entry->SetText1("viewer.example");
    entry->SetPort(5900);
    entry->SetValue207(2);
    entry->SetValue215(3);
  }
  void TearDown() override {
    settings::ProfileStore::Instance()->Clear();
    SettingsEnvironment::TearDown();
  }

  std::shared_ptr<HostSettings> entry;
};

TEST_F(SessionConfigTest, LoadCopiesTheEntryAndTakesTheInstallationIdentityForTheDefaultProfile) {
  SessionConfig config;
  config.Load(entry);
  EXPECT_EQ(config.Name, "entry-1");
  EXPECT_EQ(config.DisplayText, "viewer.example");
  EXPECT_EQ(config.Host, "tls");
  EXPECT_EQ(config.Port, 5900);
  EXPECT_EQ(config.Value6, entry->Value6());
  EXPECT_EQ(config.Value207, 2);
  EXPECT_EQ(config.Value215, 3);
  EXPECT_EQ(config.ProfileName, SessionConfig::kDefaultProfile);
  // Load also changes the entry: the name it settled on is written back to Source.
  EXPECT_EQ(entry->Source(), SessionConfig::kDefaultProfile);
  EXPECT_EQ(config.IdentityId, Guid::Parse(kGuidA));
  EXPECT_EQ(config.IdentityNumber, foundation::ConfigIdentity::Instance().GetOrCreateNumber());
  EXPECT_EQ(config.State, -1);
}

TEST_F(SessionConfigTest, LoadWithAnUnknownProfileClearsItOnTheEntryAndFallsBackToTheInstallation) {
  entry->SetSource("Nowhere");
  SessionConfig config;
  config.Load(entry);
  // After the fallback the entry and the record both carry the blank name, not "Default", while
  // the identity is the installation's.
  EXPECT_EQ(entry->Source(), SessionConfig::kBlankProfile);
  EXPECT_EQ(config.ProfileName, SessionConfig::kBlankProfile);
  EXPECT_EQ(config.IdentityId, Guid::Parse(kGuidA));
}

// A stored profile made without a settings text has no controller of its own: its stored identity counts.
TEST_F(SessionConfigTest, LoadOfAStoredProfileWithoutControllerTakesTheProfilesIdentity) {
  // The nullopt stands in the place of the settings text. The number "424242" is expected back
  // unchanged, which shows that it came from the profile and not from ConfigIdentity.
  settings::ProfileStore::Instance()->AddOrUpdate("Work", std::nullopt, std::string(kGuidB), "424242");
  entry->SetSource("Work");
  SessionConfig config;
  config.Load(entry);
  EXPECT_EQ(config.ProfileName, "Work");
  EXPECT_EQ(config.IdentityId, Guid::Parse(kGuidB));
  EXPECT_EQ(config.IdentityNumber, "424242");
  EXPECT_TRUE(config.Matches(*entry));
}

TEST_F(SessionConfigTest, LoadOfNothingKeepsTheDefaults) {
  SessionConfig config;
  config.Load(nullptr);
  EXPECT_EQ(config.Settings, nullptr);
  EXPECT_TRUE(config.Name.empty());
  EXPECT_EQ(config.IdentityId, Guid{});
}

TEST_F(SessionConfigTest, MatchesFollowsTheComparedValuesOnly) {
  struct Case {
    const char* name;
    std::function<void(HostSettings&)> change;
    bool matches;
  };
  // Each row makes one change after loading. In the last row the entry stays as it was and the
  // installation identity moves from kGuidA to kGuidB, which Matches notices because it reads the
  // identity again.
  const Case cases[] = {
      {"unchanged", [](HostSettings&) {}, true},
      {"Value215 is not compared", [](HostSettings& e) { e.SetValue215(99); }, true},
      {"Value207", [](HostSettings& e) { e.SetValue207(4); }, false},
      {"Value6", [](HostSettings& e) { e.SetValue6(7); }, false},
      {"Port", [](HostSettings& e) { e.SetPort(5901); }, false},
      {"InstanceId", [](HostSettings& e) { e.SetInstanceId("entry-2"); }, false},
      {"Text1", [](HostSettings& e) { e.SetText1("other.example"); }, false},
      {"Host", [](HostSettings& e) { e.SetHost("ws"); }, false},
      {"profile name", [](HostSettings& e) { e.SetSource(""); }, false},
      {"identity of the default profile",
       [](HostSettings&) { settings::SettingsController::Instance()->SetIdentityText(kGuidB); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last row leaves kGuidB behind as the installation identity; setting it on every pass
    // keeps the rows independent of their order.
    settings::SettingsController::Instance()->SetIdentityText(kGuidA);
    // Works on a copy, so a row's change does not reach the fixture's entry and the rows after it.
    auto e = std::make_shared<HostSettings>(*entry);
    e->SetInstanceId("entry-1");
    SessionConfig config;
    // Loading has to precede the change; otherwise the record would take over the new value and
    // still match.
    config.Load(e);
    c.change(*e);
    EXPECT_EQ(config.Matches(*e), c.matches);
  }
}

TEST_F(SessionConfigTest, AFreshConfigurationMatchesNoEntryWithAnIdentity) {
  SessionConfig loaded;
  loaded.Load(entry);
  SessionConfig fresh;
  // The fresh record never took over the name "entry-1", so Matches already stops at its first
  // comparison.
  EXPECT_FALSE(fresh.Matches(*entry));
}

TEST_F(SessionConfigTest, AProfileThatVanishedNoLongerMatches) {
  settings::ProfileStore::Instance()->AddOrUpdate("Work", std::nullopt, std::string(kGuidB), "424242");
  entry->SetSource("Work");
  SessionConfig config;
  config.Load(entry);
  // The entry and the record still agree on the name "Work", so the mismatch comes from the failed
  // lookup in the store.
  settings::ProfileStore::Instance()->Remove("Work");
  EXPECT_FALSE(config.Matches(*entry));
}

TEST(SessionConfigListTest, FindByNameIsExactAndSnapshotsAreCopies) {
  auto a = std::make_shared<SessionConfig>();
  a->Name = "Alpha";
  auto b = std::make_shared<SessionConfig>();
  b->Name = "Beta";
  SessionConfigList list({a, b});
  EXPECT_EQ(list.FindByName("Beta"), b);
  // The stored name is "Beta"; the lookup does not fold case.
  EXPECT_EQ(list.FindByName("beta"), nullptr);
  auto snapshot = list.Snapshot();
  list.Clear();
  // The snapshot has its own vector, so it keeps both records after the list is cleared.
  EXPECT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(list.FindByName("Alpha"), nullptr);
}

// Builds a description from the connection and the four texts, the fields that the equality test
// varies.
SessionDescription Description(Guid connection, std::string t1, std::string t2, std::string t3, std::string t4) {
  SessionDescription d;
  d.ConnectionId = connection;
  d.Text1 = std::move(t1);
  d.Text2 = std::move(t2);
  d.Text3 = std::move(t3);
  d.Text4 = std::move(t4);
  return d;
}

// Flags are counted per bit. 0x1 starts with a count of 1 and reaches 2 when 0x1 | 0x8 is added,
// so the first removal leaves the flags at 0x9 and the second brings them to 0x8.
TEST(SessionInfoTest, CountedFlagsStaySetUntilTheLastRemoval) {
  SessionInfo info(0, SessionDescription{}, {}, 0x1);
  info.AddFlags(0x1 | 0x8);
  EXPECT_EQ(info.CountOf(0x1), 2);
  EXPECT_EQ(info.Flags(), 0x9);
  info.RemoveFlags(0x1);
  EXPECT_EQ(info.Flags(), 0x9);
  info.RemoveFlags(0x1);
  EXPECT_EQ(info.Flags(), 0x8);
  // Removing a bit never counted clears it and leaves no negative count behind.
  info.RemoveFlags(0x4);
  EXPECT_EQ(info.CountOf(0x4), 0);
  // Had the removal left a count of -1, this single add would only bring it back to 0; the
  // expected 0xC is 0x8 with 0x4 set again.
  info.AddFlags(0x4);
  EXPECT_EQ(info.Flags(), 0xC);
}

TEST(SessionInfoTest, ACloneCountsOnItsOwn) {
  SessionInfo info(3, SessionDescription{}, std::string("name"), 0x4);
  auto clone = info.Clone();
  // The clone starts from the copied count of 1 and goes to 2, while the original must stay at 1;
  // a shared counter would show 2 in both.
  clone->AddFlags(0x4);
  EXPECT_EQ(info.CountOf(0x4), 1);
  EXPECT_EQ(clone->CountOf(0x4), 2);
  EXPECT_EQ(clone->Id(), 3);
  EXPECT_EQ(std::any_cast<std::string>(clone->Name()), "name");
}

TEST(SessionInfoTest, EqualityComparesTheConnectionAndThreeTextsIgnoringCase) {
  const Guid connection = Guid::Parse(kGuidA);
  const SessionInfo base(0, Description(connection, "One", "Two", "Three", "Four"), {}, 0x1);
  struct Case {
    const char* name;
    SessionDescription description;
    bool equal;
  };
  // The third text may differ without breaking equality, while the connection and the first and
  // fourth texts may not. No row changes the second text beyond its case.
  const Case cases[] = {
      {"same", Description(connection, "One", "Two", "Three", "Four"), true},
      {"case differs", Description(connection, "ONE", "two", "Three", "fOUR"), true},
      {"third text differs", Description(connection, "One", "Two", "Other", "Four"), true},
      {"connection differs", Description(Guid::Parse(kGuidB), "One", "Two", "Three", "Four"), false},
      {"first text differs", Description(connection, "Uno", "Two", "Three", "Four"), false},
      {"fourth text differs", Description(connection, "One", "Two", "Three", "Vier"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base.Matches(c.description), c.equal);
    // The other object has id 9 and no flags, against id 0 and flag 0x1 in the base, so the rows
    // that expect equality also show that neither is compared.
    EXPECT_EQ(base.Equals(SessionInfo(9, c.description, {}, 0)), c.equal);
  }
}

}  // namespace
}  // namespace tarvex::server
