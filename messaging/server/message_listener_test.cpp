/*
 * Runs the listener against a fake controller that records the calls it gets and lets a test
 * deliver a connection by hand. The tests follow the order and number of registrations, the way
 * from an arriving connection to an announced session, the accepted mark, and what is left after a
 * controller error. Sessions that were bound to a connection are detached before their test ends.
 */
#include "messaging/server/message_listener.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/logging/log_sink.h"
#include "messaging/testing/fake_listener_controller.h"
#include "messaging/testing/memory_pipe.h"
#include "messaging/testing/test_session_connection.h"

namespace tarvex::messaging {
namespace {

using namespace std::chrono_literals;

using FakeController = test::FakeListenerController;

// Adds nothing: its type alone shows, through a dynamic_cast, that the listener used the
// overridden factory.
class MarkedSession : public MessageServer {};

class MarkedListener : public MessageListener {
 public:
  using MessageListener::MessageListener;
  std::shared_ptr<MessageServer> CreateSession() override { return std::make_shared<MarkedSession>(); }
};

// The same pipe end serves as both stream arguments. OnEnd holds copies of both ends, so the far
// end stays alive with the connection and both are closed together.
std::shared_ptr<test::TestSessionConnection> NewConnection() {
  auto [mine, theirs] = test::MakePipePair();
  auto connection = std::make_shared<test::TestSessionConnection>(mine, mine);
  connection->OnEnd = [m = mine, t = theirs] {
    m->Close();
    t->Close();
  };
  return connection;
}

// Three Adds give six calls, not nine: the second finds kind 3 running, so port 9999 is never
// used, and the third finds role a registered.
TEST(MessageListenerTest, RolesAndKindsAreRegisteredOnceEachAndStoppedInOrder) {
  auto controller = std::make_shared<FakeController>();
  MessageListener listener(controller);
  EXPECT_EQ(listener.Add(3, 2303, "a"), 0);
  EXPECT_EQ(listener.Add(3, 9999, "b"), 0);
  EXPECT_EQ(listener.Add(1, 7, "a"), 0);
  EXPECT_EQ(controller->calls, (std::vector<std::string>{"register a", "subscribe a", "listen 3:2303", "register b",
                                                         "subscribe b", "listen 1:7"}));
  controller->calls.clear();
  listener.Stop();
  // Kinds stop first, then the subscriptions go, then the roles, each group in the order it was
  // added.
  EXPECT_EQ(controller->calls, (std::vector<std::string>{"stop 3", "stop 1", "unsubscribe a", "unsubscribe b",
                                                         "unregister a", "unregister b"}));
  EXPECT_FALSE(controller->AttemptFailed.HasSubscribers());
  EXPECT_FALSE(controller->HasRoleHandlers("a"));
}

TEST(MessageListenerTest, EachAcceptedSessionIsMadeBoundAnnouncedAndStartedOnce) {
  auto controller = std::make_shared<FakeController>();
  MarkedListener listener(controller);
  EXPECT_EQ(listener.ExtendedThreshold(), 0x7FFFFFFF);
  listener.SetExtendedThreshold(40);
  listener.Add(3, 0, "a");
  listener.Add(3, 0, "b");
  std::vector<std::shared_ptr<MessageServer>> accepted;
  // The mark is read inside the event, because a look at it afterwards could not tell whether it
  // was set before the announcement.
  std::vector<bool> markedWhenAnnounced;
  listener.SessionAccepted.Subscribe([&](std::shared_ptr<MessageServer> session) {
    markedWhenAnnounced.push_back(session->AcceptedByListener());
    accepted.push_back(session);
  });

  auto connection = NewConnection();
  controller->Arrive("a", connection);
  // Nobody subscribed to this role, so it must neither add a session nor raise the count of
  // started ones.
  controller->Arrive("unregistered", NewConnection());

  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_NE(dynamic_cast<MarkedSession*>(accepted[0].get()), nullptr);
  EXPECT_EQ(accepted[0]->Connection(), connection);
  EXPECT_EQ(accepted[0]->ExtendedThreshold(), 40);
  EXPECT_EQ(markedWhenAnnounced, std::vector<bool>{true});
  EXPECT_EQ(controller->sessionsStarted, 1);
  for (auto& session : accepted) session->Detach();
}

TEST(MessageListenerTest, OnlyTheSessionsItAcceptsAreMarkedAcceptedByAListener) {
  auto controller = std::make_shared<FakeController>();
  MessageListener listener(controller);
  listener.Add(3, 0, "a");
  std::shared_ptr<MessageServer> accepted;
  listener.SessionAccepted.Subscribe([&](std::shared_ptr<MessageServer> session) { accepted = session; });
  controller->Arrive("a", NewConnection());
  ASSERT_NE(accepted, nullptr);
  EXPECT_TRUE(accepted->AcceptedByListener());

  // A session of the same kind that connects out is the host's own.
  auto outbound = listener.CreateSession();
  // The mark comes from OnAccept, not from the factory or the connection, so a session made by the
  // same factory stays unmarked.
  outbound->Connect(NewConnection(), SessionConnectRequest{});
  EXPECT_FALSE(outbound->AcceptedByListener());
  outbound->Detach();
  accepted->Detach();
}

TEST(MessageListenerTest, ControllerErrorsReachTheCallerAndTheUnsupportedMemberThrows) {
  auto controller = std::make_shared<FakeController>();
  controller->failListen = true;
  MessageListener listener(controller);
  EXPECT_THROW(listener.Add(3, 0, "a"), std::runtime_error);
  // The role is listed before the listener starts and the kind only after, so a throwing start
  // leaves the one without the other.
  EXPECT_EQ(listener.Roles(), std::vector<std::string>{"a"});
  EXPECT_TRUE(listener.Kinds().empty());
  EXPECT_THROW(listener.OnUnsupported("x", nullptr), foundation::NotImplementedError);
}

}  // namespace
}  // namespace tarvex::messaging
