/*
 * Drives a RemoteSession through capture, activation, state updates and close, and checks both
 * what reaches the status provider and what the session's accessors return. The fixture registers
 * a recording provider with the SessionStatus singleton, so notifications end up as strings such
 * as "ended:1" that the tests compare in order. Peer details come from a source function set on
 * the session, and the profile lookup goes through the host entries of the shared
 * SettingsController.
 */
#include "server/remote_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "messaging/testing/memory_pipe.h"
#include "messaging/testing/test_session_connection.h"
#include "server/session_status.h"
#include "server/testing/recording_provider.h"
#include "settings/settings_row_provider.h"
#include "settings/status_row_provider.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::server {
namespace {

// The value lies above INT32_MAX, hence the cast; the expected texts contain std::to_string of the
// signed, negative number.
constexpr int32_t kCause = static_cast<int32_t>(0xC004C01Fu);

class RemoteSessionTest : public settings::SettingsEnvironment {
 protected:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    // Drops what an earlier test may have left in the singleton before this fixture's recorder is
    // registered.
    SessionStatus::ResetInstance();
    SessionStatus::Instance().SetProvider(&provider);
  }
  void TearDown() override {
    // The singleton was given the address of a fixture member, so it is reset before the fixture
    // is destroyed.
    SessionStatus::ResetInstance();
    SettingsEnvironment::TearDown();
  }

  test::RecordingProvider provider;
};

// The pointer form of any_cast yields null for another type, so a wrongly typed value shows up as
// a failed comparison instead of an exception.
std::string Text(const std::any& value) {
  const auto* text = std::any_cast<std::string>(&value);
  return text ? *text : std::string("(not a text)");
}

TEST_F(RemoteSessionTest, CloseAndReconnectDecisions) {
  struct Case {
    const char* name;
    std::function<void(RemoteSession&)> before;
    std::vector<std::string> calls;
  };
  // A recorded result holds the kind, a 0 or 1 for activity, and a number, and is expected before
  // the "ended" call. UpdateState(true, 2, 1) leads to "result:4:1:2": the 1 follows from its
  // first argument, the 2 from its second. The captured and idle row expects no result at all.
  const Case cases[] = {
      {"never captured, never updated: a result of kind 2, then a reconnect", [](RemoteSession&) {},
       {"result:2:0:" + std::to_string(kCause), "ended:1"}},
      {"captured and idle: a reconnect only", [](RemoteSession& s) { s.CaptureDetails(); }, {"ended:1"}},
      {"activated by call 9", [](RemoteSession& s) {
         s.CaptureDetails();
         s.MarkActive();
       },
       {"result:3:1:0", "ended:1"}},
      {"a state update without activity asks for no reconnect", [](RemoteSession& s) {
         s.CaptureDetails();
         s.UpdateState(false, 0, 4);
       },
       {"result:4:0:0", "ended:0"}},
      {"an activating state update", [](RemoteSession& s) {
         s.CaptureDetails();
         s.UpdateState(true, 2, 1);
       },
       {"result:4:1:2", "ended:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder per row keeps the calls of the rows apart. It is declared before the session,
    // so it is still there when this pass lets go of the session.
    test::RecordingProvider recorder;
    SessionStatus::Instance().SetProvider(&recorder);
    auto session = RemoteSession::Create();
    c.before(*session);
    session->Close(kCause);
    // A second close is not handled again.
    session->OnClosed(kCause);
    EXPECT_EQ(recorder.Calls(), c.calls);
  }
  // The recorder of the last row is gone after the loop, so the fixture's provider is registered
  // again.
  SessionStatus::Instance().SetProvider(&provider);
}

TEST_F(RemoteSessionTest, ThePeersCloseReachesTheProviderWithItsReason) {
  auto [a, b] = messaging::test::MakePipePair();
  auto connection = std::make_shared<messaging::test::TestSessionConnection>(a, a);
  // The init-capture gives the callback its own copy of the pipe end instead of a reference to a
  // local of the test.
  connection->OnEnd = [a = a] { a->Close(); };
  auto session = RemoteSession::Create();
  session->Attach(connection);
  // Closed before the session came up: the details are captured at the close and the reason reported.
  connection->Closed.Raise(-5);
  EXPECT_EQ(provider.Calls(), (std::vector<std::string>{"result:2:0:-5", "ended:1"}));
  session->Detach();
}

TEST_F(RemoteSessionTest, NotifyStartedReachesTheCurrentProvider) {
  auto session = RemoteSession::Create();
  session->NotifyStarted();
  EXPECT_EQ(provider.Calls(), (std::vector<std::string>{"started"}));
}

// Without protocol information every detail reads as empty (the session still comes up).
TEST_F(RemoteSessionTest, CaptureWithoutProtocolInformationGivesEmptyTexts) {
  auto session = RemoteSession::Create();
  // An empty optional is also what the source set by RemoteSessionOwner::Bind returns once the
  // session manager is gone.
  session->SetDetailsSource([] { return std::optional<PeerDetails>(); });
  session->CaptureDetails();
  EXPECT_EQ(session->PeerName(), "");
  EXPECT_EQ(session->Endpoint(), "");
  EXPECT_EQ(session->DetailText1(), "");
  EXPECT_FALSE(session->DetailRef2().has_value());
  // A capture time other than 0 shows that the capture ran although there were no details to copy.
  EXPECT_NE(session->CaptureTime().Ticks(), 0);
}

TEST_F(RemoteSessionTest, CaptureCopiesTheDetailsAndTheProfileOfTheNamedEntry) {
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetInstanceId("entry-7");
  entry->SetSource("Work");
  settings::SettingsController::Instance()->HostEntries()->Insert(0, entry);

  struct Case {
    const char* name;
    std::string peerName;
    std::optional<std::string> profile;
  };
  // The part of the peer name before the bar is looked up as an entry's InstanceId:
  // "entry-7|viewer" finds entry-7 and takes its Source, "Work". Without a bar there is no
  // profile, even though "entry-7" is the id of a stored entry.
  const Case cases[] = {
      {"entry id before the bar", "entry-7|viewer", "Work"},
      {"no bar", "entry-7", std::nullopt},
      {"unknown entry", "entry-8|viewer", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = RemoteSession::Create();
    session->SetDetailsSource([&] {
      PeerDetails d;
      d.FirstText = "address";
      d.PeerName = c.peerName;
      d.Value1 = "first";
      d.Endpoint = "tcp:host:1";
      d.Value3 = "third";
      d.Value4 = std::string("fourth");
      d.Flag = 3;
      return std::optional<PeerDetails>(d);
    });
    session->CaptureDetails();
    EXPECT_EQ(session->PeerText(), "address");
    EXPECT_EQ(session->PeerName(), c.peerName);
    EXPECT_EQ(session->DetailText1(), "first");
    EXPECT_EQ(session->DetailText2(), "third");
    EXPECT_EQ(session->Endpoint(), "tcp:host:1");
    EXPECT_EQ(Text(session->DetailRef1()), "fourth");
    EXPECT_EQ(session->DetailFlag(), 3);
    std::any value;
    const bool hasProfile = session->TryGetProperty(settings::SettingsRowProvider::kProfileKey, value);
    EXPECT_EQ(hasProfile, c.profile.has_value());
    if (c.profile) {
      EXPECT_EQ(Text(value), *c.profile);
      ASSERT_TRUE(session->TryGetProperty(settings::StatusRowProvider::kSessionModeProperty, value));
      EXPECT_EQ(Text(value), "5");
    }
  }
}

TEST_F(RemoteSessionTest, AnEntryOfTheDefaultProfileSetsNoProfile) {
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetInstanceId("entry-9");
  // The peer name below does lead to this entry, so the missing property comes from the profile
  // name, not from a failed lookup.
  entry->SetSource("Default");
  settings::SettingsController::Instance()->HostEntries()->Insert(0, entry);
  auto session = RemoteSession::Create();
  session->SetDetailsSource([] {
    PeerDetails d;
    d.PeerName = "entry-9|x";
    return std::optional<PeerDetails>(d);
  });
  session->CaptureDetails();
  std::any value;
  EXPECT_FALSE(session->TryGetProperty(settings::SettingsRowProvider::kProfileKey, value));
}

}  // namespace
}  // namespace tarvex::server
