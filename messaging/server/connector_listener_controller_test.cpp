/*
 * Runs the adapter against a real controller with the TCP server transport, and compares what the
 * adapter returns with what the controller itself reports. Each test gets its own pair, so roles
 * and listeners of one test do not reach another. Calls go down through the adapter; failures come
 * back from the controller through AttemptFailed, possibly on another thread, so that test
 * collects them under a mutex.
 */
#include "messaging/server/connector_listener_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "foundation/errors/cause_code.h"
#include "netclient/common/keyed_action_table.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/role_names.h"
#include "netclient/errors/net_client_exception.h"
#include "transport/tcp/tcp_server_transport.h"

namespace tarvex::messaging {
namespace {

using namespace std::chrono_literals;
using netclient::ConnectorController;
using netclient::RoleNames;

class ConnectorListenerControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transport::TcpServerTransport::Register(table_);
    controller_ = ConnectorController::Create();
    controller_->UseTransportTable(table_);
    adapter_ = ConnectorListenerController::Create(controller_, nullptr);
  }

  // Members end in reverse order: the adapter first, then the controller, and the table last.
  netclient::KeyedActionTable table_;
  std::shared_ptr<ConnectorController> controller_;
  std::shared_ptr<ConnectorListenerController> adapter_;
};

TEST_F(ConnectorListenerControllerTest, RolesAndTheirSubscriptionsFollowTheController) {
  const std::string role(RoleNames::kRole8);
  const auto handler = [](const std::string&, std::shared_ptr<SessionConnection>) {};

  // Nothing can be subscribed to a role the controller does not know.
  EXPECT_FALSE(adapter_->SubscribeRole(role, handler));

  EXPECT_EQ(adapter_->RegisterRole(role), 0);
  EXPECT_TRUE(controller_->IsRoleRegistered(role));
  EXPECT_EQ(adapter_->RegisterRole(role), 0);  // already registered: still 0

  const auto first = adapter_->SubscribeRole(role, handler);
  const auto second = adapter_->SubscribeRole(role, handler);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  // The failed call must leave the subscription in place, or the next line could not remove it.
  EXPECT_FALSE(adapter_->UnsubscribeRole(std::string(RoleNames::kRole9), first)) << "another role's token";
  EXPECT_TRUE(adapter_->UnsubscribeRole(role, first));
  EXPECT_FALSE(adapter_->UnsubscribeRole(role, first)) << "a token is removed once";

  // Unregistering drops the role's remaining subscriptions with it.
  EXPECT_EQ(adapter_->UnregisterRole(role), 0);
  EXPECT_FALSE(controller_->IsRoleRegistered(role));
  // This token was still subscribed before UnregisterRole, so false here comes from the
  // unregistering.
  EXPECT_FALSE(adapter_->UnsubscribeRole(role, second));
}

TEST_F(ConnectorListenerControllerTest, ListenersStartAndStopThroughTheController) {
  // Port 0 lets the system choose a free port, so the test depends on no fixed number.
  const int32_t port = adapter_->StartListener(3, 0);
  ASSERT_GT(port, 0);
  EXPECT_EQ(controller_->GetListenerPort(3), port);
  EXPECT_EQ(adapter_->StartListener(3, 0), port) << "a second start keeps the working listener";
  EXPECT_EQ(adapter_->StopListener(3), 0);
  EXPECT_EQ(controller_->GetListenerPort(3), 0);
  EXPECT_EQ(adapter_->StopListener(3), 0) << "stopping a kind that does not listen";
  // A kind without a listening transport: the controller's error reaches the caller.
  EXPECT_THROW(adapter_->StartListener(4, 0), netclient::NetClientException);
}

TEST_F(ConnectorListenerControllerTest, AFailedAttemptIsRaisedWithItsResultCode) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, int32_t>> failures;
  adapter_->AttemptFailed.Subscribe([&](const std::string& id, int32_t cause) {
    std::lock_guard lock(mutex);
    failures.emplace_back(id, cause);
    changed.notify_all();
  });
  // The failure may be raised before Connect has returned the id, so the handler just records it
  // and the comparison comes later, when both are known.
  const std::string id = controller_->Connect("bogus", 1, std::string(RoleNames::kRole9), "127.0.0.1", "", "", 0, 0,
                                              0, nullptr, std::nullopt, false, false, std::nullopt, "");
  std::unique_lock lock(mutex);
  // The predicate is tested before sleeping, so a failure that came earlier is not missed.
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return !failures.empty(); }));
  EXPECT_EQ(failures.front().first, id);
  EXPECT_EQ(failures.front().second, foundation::CauseCode::kEndpointKindUnsupported);
  // The mutex must be free here: a handler still running needs it to finish and release the
  // adapter, and this thread locks it again below.
  lock.unlock();

  // Once the adapter is gone, the controller's failures reach nobody. (The raise that reported the first
  // failure may still hold it for a moment.)
  std::weak_ptr<ConnectorListenerController> gone = adapter_;
  adapter_.reset();
  for (auto until = std::chrono::steady_clock::now() + 20s; !gone.expired() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  // A living adapter would record the next failure too, so the test stops here if it is not gone.
  ASSERT_TRUE(gone.expired());
  (void)controller_->Connect("bogus", 1, std::string(RoleNames::kRole9), "127.0.0.1", "", "", 0, 0, 0, nullptr,
                             std::nullopt, false, false, std::nullopt, "");
  // An event that must not come cannot be waited for; the pause gives a wrong delivery time to
  // show up as a second entry.
  std::this_thread::sleep_for(200ms);
  std::lock_guard check(mutex);
  EXPECT_EQ(failures.size(), 1u);
}

}  // namespace
}  // namespace tarvex::messaging
