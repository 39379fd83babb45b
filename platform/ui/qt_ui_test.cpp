/*
 * Exercises the GUI-thread dispatcher, the page navigation and the alert with a real Qt
 * application object but no window. Signal spies record what the QML side would receive. Where a
 * worker thread queues work, the test turns the event loop by hand under a deadline, since nothing
 * else would deliver the steps.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/ui/qt_alert.h"
#include "platform/ui/qt_navigation.h"
#include "platform/ui/qt_main_dispatcher.h"

namespace tarvex::platform {
namespace {

// One application object for the whole test program, whichever test makes it first; never destroyed.
QCoreApplication& Application() {
  // Static because QCoreApplication refers to argc and argv for its whole life, which outlasts
  // this function.
  static int argc = 1;
  static char name[] = "platform_ui_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  return *QCoreApplication::instance();
}

TEST(QtMainDispatcherTest, StepsPostedFromAnyThreadRunOnTheGuiThreadInOrder) {
  Application();
  QtMainDispatcher dispatcher;
  EXPECT_TRUE(dispatcher.IsMainThread());
  // Needs no lock: the worker only queues the steps, and they append on this thread.
  std::vector<int> order;
  std::atomic<bool> allOnGui{true};
  std::atomic<bool> workerIsMain{true};
  std::thread worker([&] {
    workerIsMain = dispatcher.IsMainThread();
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(dispatcher.Post([&, i] {
        allOnGui = allOnGui && QThread::currentThread() == QCoreApplication::instance()->thread();
        order.push_back(i);
      }));
    }
  });
  // Joined before the loop turns, so all three steps are queued by then and an empty order shows
  // that Post ran none of them itself.
  worker.join();
  EXPECT_FALSE(workerIsMain);
  EXPECT_TRUE(order.empty());  // nothing runs until the GUI thread's loop does
  QDeadlineTimer deadline(5000);
  while (order.size() < 3 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(allOnGui);
}

// From another thread the step runs on the GUI thread and its exception reaches the waiting caller; on the
// GUI thread it runs inline, so a step may run-and-wait again without dead-locking.
TEST(QtMainDispatcherTest, RunAndWaitRunsOnTheGuiThreadAndPassesTheStepsException) {
  Application();
  QtMainDispatcher dispatcher;
  std::atomic<bool> done{false};
  std::atomic<bool> ranOnGui{false};
  std::atomic<bool> nestedInline{false};
  std::string caught;
  std::thread worker([&] {
    dispatcher.RunAndWait([&] {
      ranOnGui = QThread::currentThread() == QCoreApplication::instance()->thread();
      bool inner = false;
      dispatcher.RunAndWait([&] { inner = true; });
      nestedInline = inner;
    });
    try {
      dispatcher.RunAndWait([] { throw std::runtime_error("step failed"); });
    } catch (const std::runtime_error& failure) {
      caught = failure.what();
    }
    // Set last, so the loop below keeps serving the GUI thread until both outer blocking calls
    // have returned.
    done = true;
  });
  QDeadlineTimer deadline(5000);
  while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // caught is a plain string written by the worker, so it is read only after this join.
  worker.join();
  EXPECT_TRUE(ranOnGui);
  EXPECT_TRUE(nestedInline);
  EXPECT_EQ(caught, "step failed");
}

TEST(QtNavigationTest, OnlyPagesThatExistArePushed) {
  Application();
  QTemporaryDir folder;
  // An empty file is enough, as Push checks only that it exists.
  QFile page(folder.path() + "/MenuPage.qml");
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.close();
  QtNavigation navigation(folder.path());
  QSignalSpy pushed(&navigation, &QtNavigation::pushRequested);
  navigation.Push("MenuPage");
  navigation.Push("NoSuchPage");
  // Refused for its slash, before the disk is looked at.
  navigation.Push("../MenuPage");
  ASSERT_EQ(pushed.count(), 1);
  EXPECT_EQ(pushed.at(0).at(0).toUrl(), QUrl::fromLocalFile(folder.path() + "/MenuPage.qml"));
  QSignalSpy popped(&navigation, &QtNavigation::popRequested);
  navigation.Pop();
  EXPECT_EQ(popped.count(), 1);
}

TEST(QtAlertTest, EachQuestionIsAnsweredOnceAndToItsOwnCaller) {
  Application();
  QtAlert alert;
  QSignalSpy asked(&alert, &QtAlert::questionAsked);
  // Pairs the asking caller's number with its answer, so a mix-up between the two callbacks would
  // show.
  std::vector<std::pair<int, bool>> answers;
  alert.Ask("A", "first", "Yes", "No", [&](bool yes) { answers.emplace_back(1, yes); });
  alert.Ask("B", "second", "Yes", "No", [&](bool yes) { answers.emplace_back(2, yes); });
  ASSERT_EQ(asked.count(), 2);
  const int first = asked.at(0).at(0).toInt();
  const int second = asked.at(1).at(0).toInt();
  EXPECT_EQ(asked.at(1).at(2).toString(), "second");
  // Answered in reverse order, to show that the question's number, not the order of asking, picks
  // the callback.
  alert.answer(second, true);
  alert.answer(second, false);  // a second answer is ignored
  alert.answer(first, false);
  // 999 was not handed out, as the two questions took 1 and 2, so the lookup finds nothing and no
  // callback runs.
  alert.answer(999, true);
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{2, true}, {1, false}}));
  EXPECT_EQ(alert.pendingCount(), 0);
}

}  // namespace
}  // namespace tarvex::platform
