/*
 * Checks how accept failures are classified and spaced out, and how the controller's listeners
 * react to them over real loopback TCP sockets. A test queues a scripted listener in the factory,
 * StartListener obtains it through the fixture's table, and the accept loop then meets the
 * scripted errors before it reaches a real client. That loop runs on the task pool, so results
 * reach the test thread through signals, an atomic counter and a mutex-guarded list. Prepare has
 * to come before StartListener, and a wait before the checks that rely on it.
 */
#include "netclient/connection/connector_controller.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/common/manual_reset_signal.h"
#include "netclient/common/keyed_action_table.h"
#include "netclient/connection/accept_retry.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/tcp_server_transport.h"

namespace tarvex::netclient {
namespace {

using namespace std::chrono_literals;
constexpr int32_t kTcp = 3;

// Uses the system category because both the retry decision and the later comparison of error codes
// depend on the category as well as the number.
std::error_code Errno(int value) { return std::error_code(value, std::system_category()); }

TEST(AcceptRetryTest, OnlyFailuresThatHealByThemselvesAreRetried) {
  const struct {
    int value;
    bool transient;
  } cases[] = {
      {EMFILE, true},       {ENFILE, true}, {ENOBUFS, true}, {ENOMEM, true}, {ECONNABORTED, true},
      {EINTR, true},        {EBADF, false}, {EINVAL, false}, {ENOTSOCK, false}, {EOPNOTSUPP, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(IsTransientAcceptError(Errno(c.value)), c.transient);
    EXPECT_EQ(IsTransientAcceptError(asio::error_code(c.value, asio::error::get_system_category())), c.transient);
    // The same code wrapped in an exception must be classified alike, since a failed accept
    // surfaces as a thrown SocketException.
    EXPECT_EQ(IsTransientAcceptError(std::make_exception_ptr(transport::SocketException(0, Errno(c.value)))),
              c.transient);
  }
  // Another category's number, or an error that is no system error, is not a socket's passing shortage.
  EXPECT_FALSE(IsTransientAcceptError(std::error_code(EMFILE, asio::error::get_misc_category())));
  EXPECT_FALSE(IsTransientAcceptError(std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_FALSE(IsTransientAcceptError(std::exception_ptr()));
}

TEST(AcceptRetryTest, TheBackoffDoublesFromFiftyMillisecondsToOneSecondAndStartsOverAfterASuccess) {
  AcceptBackoff backoff;
  std::vector<int64_t> pauses;
  for (int i = 0; i < 7; ++i) pauses.push_back(backoff.Next().count());
  // Doubling 800 would give 1600, so the sixth pause is capped at 1000 and stays there.
  EXPECT_EQ(pauses, (std::vector<int64_t>{50, 100, 200, 400, 800, 1000, 1000}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next().count(), 50);
}

// A real TCP listener whose next accepts fail with the scripted errors first; the clients it takes after
// them are closed at once.
class ScriptedListener final : public transport::ListeningTransport {
 public:
  explicit ScriptedListener(std::vector<std::error_code> failures) : failures_(failures.begin(), failures.end()) {}

  int32_t Listen(int32_t port) override { return inner_.Listen(port); }
  int32_t Port() const override { return inner_.Port(); }
  transport::TransportKind Kind() const override { return inner_.Kind(); }
  bool IsListening() const override { return inner_.IsListening(); }
  void Stop() override { inner_.Stop(); }
  // Takes one scripted failure per call and throws it; once the script is empty, it waits on the
  // real listener.
  asio::awaitable<std::optional<transport::AcceptedConnection>> AcceptAsync() override {
    // Counted before any throw, so failed accepts are included in the total.
    ++acceptCalls;
    std::optional<std::error_code> failure;
    {
      // The lock is confined to this block so that it is released before the co_await below, where
      // the coroutine may suspend and resume on another thread.
      std::lock_guard lock(mutex_);
      if (!failures_.empty()) {
        failure = failures_.front();
        failures_.pop_front();
      }
    }
    if (failure) throw transport::SocketException(0, *failure);
    // A client taken is recorded and let go: no session attempt starts that could outlive the test.
    auto taken = co_await inner_.AcceptAsync();
    if (taken) {
      taken->Connection->Close(true);
      accepted.Set();
    }
    // Returns no connection even when a client was taken, which leaves the controller nothing to
    // attach.
    co_return std::nullopt;
  }

  std::atomic<int> acceptCalls{0};
  foundation::ManualResetSignal accepted;

 private:
  transport::TcpServerTransport inner_;
  std::mutex mutex_;
  std::deque<std::error_code> failures_;
};

// Hands out the listeners made for the test, one per Create, then plain ones.
class ScriptedListenerFactory final : public transport::ListeningTransportFactory {
 public:
  std::shared_ptr<transport::ListeningTransport> Create(transport::TransportKind kind) override {
    if (kind != kTcp) return nullptr;
    std::lock_guard lock(mutex_);
    std::shared_ptr<ScriptedListener> listener;
    // Prepared listeners go out in the order they were queued; with none left, the new one has an
    // empty script and accepts from its first call.
    if (!next_.empty()) {
      listener = next_.front();
      next_.pop_front();
    } else {
      listener = std::make_shared<ScriptedListener>(std::vector<std::error_code>{});
    }
    made.push_back(listener);
    return listener;
  }
  std::shared_ptr<ScriptedListener> Prepare(std::vector<std::error_code> failures) {
    auto listener = std::make_shared<ScriptedListener>(std::move(failures));
    std::lock_guard lock(mutex_);
    next_.push_back(listener);
    return listener;
  }

  // In order of creation, so index 1 is the listener of a test's second successful start.
  std::vector<std::shared_ptr<ScriptedListener>> made;

 private:
  std::mutex mutex_;
  std::deque<std::shared_ptr<ScriptedListener>> next_;
};

class ConnectorControllerListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.AddSecondary(kTcp, factory_);
    controller_ = ConnectorController::Create();
    controller_->UseTransportTable(table_);
    // Subscribed before any listener starts, because a scripted failure can be reported as soon as
    // the accept loop runs.
    controller_->Event03.Subscribe([this](const std::string& id, const std::exception_ptr& error) {
      std::lock_guard lock(mutex_);
      failures_.emplace_back(id, error);
      // Set after the entry is stored, so a test woken by the signal finds the failure in the
      // list.
      failed_.Set();
    });
  }
  void TearDown() override { controller_->StopListener(kTcp); }

  // Connects a client and keeps it open until the test ends.
  void ConnectClient(int32_t port) {
    auto& socket = clients_.emplace_back(io_);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)});
  }

  // The controller keeps a pointer to this table; declared ahead of controller_, it is destroyed
  // after it.
  netclient::KeyedActionTable table_;
  std::shared_ptr<ScriptedListenerFactory> factory_ = std::make_shared<ScriptedListenerFactory>();
  std::shared_ptr<ConnectorController> controller_;
  asio::io_context io_;
  // Declared after io_ so the sockets are destroyed before their context. io_ is never run, as the
  // connects are synchronous.
  std::deque<asio::ip::tcp::socket> clients_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::exception_ptr>> failures_;
  foundation::ManualResetSignal failed_;
};

TEST_F(ConnectorControllerListenerTest, AnAcceptThatRunsOutOfDescriptorsIsRetriedAndTheListenerKeepsAccepting) {
  auto listener = factory_->Prepare({Errno(EMFILE), Errno(ECONNABORTED)});
  const int32_t port = controller_->StartListener(kTcp, 0);
  ASSERT_GT(port, 0);
  ConnectClient(port);
  ASSERT_TRUE(listener->accepted.Wait(10s)) << "the client was never accepted after the failed accepts";
  // Two scripted failures plus the accept that took the client make three; the loop may already
  // have called again, hence at least. The back-off adds about 50 + 100 ms, well within the wait.
  EXPECT_GE(listener->acceptCalls.load(), 3);
  EXPECT_EQ(controller_->GetListenerPort(kTcp), port);
  EXPECT_FALSE(failed_.IsSet()) << "a passing shortage is not a failure of the listener";
}

TEST_F(ConnectorControllerListenerTest, AnAcceptThatFailsForGoodRemovesTheListenerAndReportsIt) {
  auto broken = factory_->Prepare({Errno(EBADF)});
  const int32_t port = controller_->StartListener(kTcp, 0);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(failed_.Wait(10s)) << "the listener's failure was never reported";
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].first, ConnectorController::ListenerFailureId(kTcp));
    try {
      std::rethrow_exception(failures_[0].second);
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), Errno(EBADF));
    }
  }
  // Checked right after the signal, so this also requires the controller to drop the entry before
  // it raises Event03, not afterwards.
  EXPECT_EQ(controller_->GetListenerPort(kTcp), 0) << "the failed listener is no longer reported as working";
  ListenerEntry entry;
  EXPECT_FALSE(controller_->TryGetListener(kTcp, entry));
  EXPECT_FALSE(broken->IsListening());

  // The kind can listen again, with a new listener that accepts.
  const int32_t again = controller_->StartListener(kTcp, 0);
  ASSERT_GT(again, 0);
  // The broken listener and its replacement: the second start must ask the factory again instead
  // of reusing the first.
  ASSERT_EQ(factory_->made.size(), 2u);
  ConnectClient(again);
  EXPECT_TRUE(factory_->made[1]->accepted.Wait(10s));
}

TEST_F(ConnectorControllerListenerTest, TheRequestTextNamesThePortOnlyWhileTheKindListens) {
  // No template has been set, so the built-in default is expanded, and its port and extra items
  // drop out for lack of values.
  EXPECT_EQ(controller_->RequestText("tcp"), "tarvex-connect scheme=tcp options=tarvex-host");
  const int32_t port = controller_->StartListener(kTcp, 0);
  ASSERT_GT(port, 0);
  EXPECT_EQ(controller_->RequestText("tcp"),
            "tarvex-connect scheme=tcp port=" + std::to_string(port) + " options=tarvex-host");
  EXPECT_EQ(controller_->RequestText("ws"), "tarvex-connect scheme=ws options=tarvex-host")
      << "another kind's listener is not this scheme's";
  controller_->SetRequestTemplate("x %scheme% y=%extra% p=%port%");
  EXPECT_EQ(controller_->RequestText("tcp", "e"), "x tcp y=e p=" + std::to_string(port));
  // Without extra text the whole item "y=%extra%" disappears, not just its placeholder, and the
  // remaining items are joined by single spaces.
  EXPECT_EQ(controller_->RequestText("tcp"), "x tcp p=" + std::to_string(port));
}

}  // namespace
}  // namespace tarvex::netclient
