/*
 * Drives the dispatch loop over an in-memory queue and then inspects three records: what the
 * controller handled, which log lines were captured and how often the source was completed. Each
 * test fills the queue first, since RunLoop runs the loop's coroutine on an io_context of its own
 * until no work is left. The controller reads the same log sink that the fixture captures, which
 * ties each handled request to the number of lines written before it. Exceptions can come from the
 * controller or from the source's completion, and the tests show that the two end differently.
 */
#include "netclient/common/connector_dispatch_loop.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <stdexcept>
#include <vector>

#include "foundation/logging/testing/log_test_fixture.h"

namespace tarvex::netclient {
namespace {

class Source : public ConnectorRequestSource {
 public:
  ConnectorRequestQueue& Queue() override { return queue; }
  // The count and the queue's own completion come before the throw, so a failing completion still
  // leaves both done.
  void Complete() override {
    ++completions;
    queue.Complete();
    if (failCompletion) throw std::runtime_error("completion failed");
  }
  ConnectorRequestQueue queue;
  int completions = 0;
  bool failCompletion = false;
};

class Controller : public ConnectorRequestHandler {
 public:
  explicit Controller(foundation::RecordingLogSink& sink) : sink_(sink) {}
  // The `co_return` makes this a coroutine, so the body runs when the task is awaited and a throw
  // surfaces there, not at the call. The entry is recorded before the throw, so a failing request
  // still counts as handled. `first` must hold an int, or `any_cast` throws.
  asio::awaitable<void> HandleRequestAsync(ConnectorRequestQueue&, std::any first,
                                           std::string text) override {
    // Each request arrives after its own log line.
    handled.push_back(std::to_string(std::any_cast<int>(first)) + " " + text + " after " +
                      std::to_string(sink_.Lines().size()) + " lines");
    if (text == "fail") throw std::runtime_error("controller failed");
    co_return;
  }
  std::vector<std::string> handled;

 private:
  foundation::RecordingLogSink& sink_;
};

class DispatchLoopTest : public foundation::LogFixture {
 protected:
  void SetUp() override {
    // Comes first because the controller below binds a reference to `*sink_`.
    LogFixture::SetUp();
    foundation::Log::SetLevel(4);
    // The tests that count lines depend on this mask: with a mask of 0 the loop records none, as
    // LinesFollowTheCategoryMask shows.
    foundation::Log::SetCategoryMask(0x200);
    source_ = std::make_shared<Source>();
    controller_ = std::make_shared<Controller>(*sink_);
  }

  // Runs the loop to its end; the exception the loop's task ended with, if any.
  std::exception_ptr RunLoop() {
    asio::io_context context;
    // Declared outside the coroutine so that it outlives every step that `context.run()` executes.
    ConnectorDispatchLoop loop(source_, controller_);
    std::exception_ptr outcome;
    bool finished = false;
    asio::co_spawn(context, loop.Run(), [&](std::exception_ptr e) {
      outcome = e;
      finished = true;
    });
    context.run();
    // `run()` also returns when the loop is suspended with no work pending. `outcome` would be
    // null then too, so only this flag tells a finished loop from a stuck one.
    EXPECT_TRUE(finished);
    return outcome;
  }

  std::shared_ptr<Source> source_;
  std::shared_ptr<Controller> controller_;
};

TEST_F(DispatchLoopTest, RequestsReachTheControllerInOrderEachAfterItsLine) {
  for (int i = 1; i <= 3; ++i) source_->queue.Enqueue({i, "request " + std::to_string(i)});
  // The queue ends after the three: the loop drains them, then ends on the completed queue.
  source_->queue.Complete();
  EXPECT_EQ(RunLoop(), nullptr);
  EXPECT_EQ(controller_->handled,
            (std::vector<std::string>{"1 request 1 after 1 lines", "2 request 2 after 2 lines",
                                      "3 request 3 after 3 lines"}));
  const auto texts = sink_->Texts();
  // One line for each of the three requests and a last one for the completed queue.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_NE(texts[0].find("request 1"), std::string::npos);
  EXPECT_NE(texts[3].find("completed"), std::string::npos);
  EXPECT_EQ(source_->completions, 1);
}

TEST_F(DispatchLoopTest, TakeThatFailsAtOnceEndsAfterOneLineAndOneCompletion) {
  source_->queue.Complete();
  EXPECT_EQ(RunLoop(), nullptr);
  EXPECT_TRUE(controller_->handled.empty());
  EXPECT_EQ(sink_->Lines().size(), 1u);
  EXPECT_EQ(source_->completions, 1);
}

// The queue is not completed here, so it is the controller's exception that ends the loop. The
// exception becomes the last log line and does not escape the task, the source is still completed
// once, and the second request is never handed over.
TEST_F(DispatchLoopTest, ControllerFailureEndsTheLoopWithItsMessage) {
  source_->queue.Enqueue({1, "fail"});
  source_->queue.Enqueue({2, "never handled"});
  EXPECT_EQ(RunLoop(), nullptr);
  EXPECT_EQ(controller_->handled.size(), 1u);
  EXPECT_NE(sink_->Texts().back().find("controller failed"), std::string::npos);
  EXPECT_EQ(source_->completions, 1);
}

// Unlike a controller failure, an exception from the source's completion leaves the loop and
// reaches the task's result.
TEST_F(DispatchLoopTest, FailingCompletionFailsTheTask) {
  source_->failCompletion = true;
  source_->queue.Complete();
  const std::exception_ptr outcome = RunLoop();
  ASSERT_NE(outcome, nullptr);
  EXPECT_THROW(std::rethrow_exception(outcome), std::runtime_error);
}

TEST_F(DispatchLoopTest, LinesFollowTheCategoryMask) {
  foundation::Log::SetCategoryMask(0);
  source_->queue.Enqueue({1, "quiet"});
  source_->queue.Complete();
  EXPECT_EQ(RunLoop(), nullptr);
  EXPECT_TRUE(sink_->Lines().empty());
  // Filtering the lines does not affect dispatch: the request is still handled.
  EXPECT_EQ(controller_->handled.size(), 1u);
}

}  // namespace
}  // namespace tarvex::netclient
