#include "messaging/server/message_listener.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "foundation/logging/log_sink.h"
#include "messaging/testing/memory_pipe.h"
#include "messaging/testing/test_session_connection.h"

namespace tarvex::messaging {
namespace {

using namespace std::chrono_literals;

// Records every call and hands a ready inbound session to the handlers of its role, as the connector
// controller does.
class FakeController : public ListenerController {
 public:
  int32_t RegisterRole(const std::string& role) override {
    calls.push_back("register " + role);
    return 0;
  }
  int32_t UnregisterRole(const std::string& role) override {
    calls.push_back("unregister " + role);
    return 0;
  }
  foundation::EventToken SubscribeRole(const std::string& role, RoleHandler handler) override {
    calls.push_back("subscribe " + role);
    auto& event = roles[role];
    if (!event) event = std::make_unique<foundation::Event<std::string, std::shared_ptr<SessionConnection>>>();
    return event->Subscribe(std::move(handler));
  }
  bool UnsubscribeRole(const std::string& role, foundation::EventToken token) override {
    calls.push_back("unsubscribe " + role);
    return roles[role]->Unsubscribe(token);
  }
  int32_t StartListener(int32_t kind, int32_t port) override {
    if (failListen) throw std::runtime_error("no listener");
    calls.push_back("listen " + std::to_string(kind) + ":" + std::to_string(port));
    return 0;
  }
  int32_t StopListener(int32_t kind) override {
    calls.push_back("stop " + std::to_string(kind));
    return 0;
  }
  void StartSession(const std::shared_ptr<SessionConnection>&) override { ++sessionsStarted; }

  // A ready inbound session whose peer announced the role.
  void Arrive(const std::string& role, std::shared_ptr<SessionConnection> connection) {
    if (auto found = roles.find(role); found != roles.end() && found->second) {
      found->second->Raise("attempt", std::move(connection));
    }
  }

  std::vector<std::string> calls;
  std::map<std::string, std::unique_ptr<foundation::Event<std::string, std::shared_ptr<SessionConnection>>>> roles;
  int sessionsStarted = 0;
  bool failListen = false;
};

class MarkedSession : public MessageServer {};

class MarkedListener : public MessageListener {
 public:
  using MessageListener::MessageListener;
  std::shared_ptr<MessageServer> CreateSession() override { return std::make_shared<MarkedSession>(); }
};

std::shared_ptr<test::TestSessionConnection> NewConnection() {
  auto [mine, theirs] = test::MakePipePair();
  auto connection = std::make_shared<test::TestSessionConnection>(mine, mine);
  connection->OnEnd = [m = mine, t = theirs] {
    m->Close();
    t->Close();
  };
  return connection;
}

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
  EXPECT_EQ(controller->calls, (std::vector<std::string>{"stop 3", "stop 1", "unsubscribe a", "unsubscribe b",
                                                         "unregister a", "unregister b"}));
  EXPECT_FALSE(controller->AttemptFailed.HasSubscribers());
  EXPECT_FALSE(controller->roles["a"]->HasSubscribers());
}

TEST(MessageListenerTest, EachAcceptedSessionIsMadeBoundAnnouncedAndStartedOnce) {
  auto controller = std::make_shared<FakeController>();
  MarkedListener listener(controller);
  EXPECT_EQ(listener.ExtendedThreshold(), 0x7FFFFFFF);
  listener.SetExtendedThreshold(40);
  listener.Add(3, 0, "a");
  listener.Add(3, 0, "b");
  std::vector<std::shared_ptr<MessageServer>> accepted;
  listener.SessionAccepted.Subscribe([&](std::shared_ptr<MessageServer> session) { accepted.push_back(session); });

  auto connection = NewConnection();
  controller->Arrive("a", connection);
  controller->Arrive("unregistered", NewConnection());

  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_NE(dynamic_cast<MarkedSession*>(accepted[0].get()), nullptr);
  EXPECT_EQ(accepted[0]->Connection(), connection);
  EXPECT_EQ(accepted[0]->ExtendedThreshold(), 40);
  EXPECT_EQ(controller->sessionsStarted, 1);
  for (auto& session : accepted) session->Detach();
}

TEST(MessageListenerTest, ControllerErrorsReachTheCallerAndTheUnsupportedMemberThrows) {
  auto controller = std::make_shared<FakeController>();
  controller->failListen = true;
  MessageListener listener(controller);
  EXPECT_THROW(listener.Add(3, 0, "a"), std::runtime_error);
  EXPECT_EQ(listener.Roles(), std::vector<std::string>{"a"});
  EXPECT_TRUE(listener.Kinds().empty());
  EXPECT_THROW(listener.OnUnsupported("x", nullptr), foundation::NotImplementedError);
}

}  // namespace
}  // namespace tarvex::messaging
