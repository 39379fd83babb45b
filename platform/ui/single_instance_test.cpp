/*
 * Runs several SingleInstance objects inside one process, on a socket in a temporary folder, to
 * play the first and the later instances. The first claims the path, other instances or bare
 * QLocalSocket peers connect to it, and a spy on urlReceived shows what came through. Both ends
 * share one thread, so the receiving side moves on only while the test waits or processes events.
 */
#include "platform/ui/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace tarvex::platform {
namespace {

// One application object for the whole test program, whichever test makes it first; never destroyed.
QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "platform_ui_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  return *QCoreApplication::instance();
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() { Application(); }
  QString Path() const { return folder_.path() + "/app.socket"; }
  // Made anew for each test and removed with it, so no socket carries over to the next.
  QTemporaryDir folder_;
};

TEST_F(SingleInstanceTest, ASecondInstanceHandsItsUrlToTheFirst) {
  SingleInstance first(Path());
  ASSERT_TRUE(first.ClaimOrHandOver(std::nullopt));
  QSignalSpy received(&first, &SingleInstance::urlReceived);

  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "others could open the socket";

  // The hand-over blocks until written, so the first instance's side runs in the wait below.
  SingleInstance second(Path());
  // The é takes two bytes in UTF-8, so a wrong text conversion on either side would show.
  EXPECT_FALSE(second.ClaimOrHandOver(QString("tarvex://start?id=7&name=é")));
  ASSERT_TRUE(received.wait(3000));
  EXPECT_EQ(received.at(0).at(0).toString(), QString("tarvex://start?id=7&name=é"));

  SingleInstance third(Path());
  EXPECT_FALSE(third.ClaimOrHandOver(std::nullopt));  // no URL: nothing is reported
  EXPECT_FALSE(received.wait(300));
  EXPECT_EQ(received.count(), 1);
}

TEST_F(SingleInstanceTest, AnOversizedOrSilentPeerIsCutOff) {
  SingleInstance first(Path());
  ASSERT_TRUE(first.ClaimOrHandOver(std::nullopt));
  QSignalSpy received(&first, &SingleInstance::urlReceived);

  QLocalSocket flood;
  flood.connectToServer(Path());
  ASSERT_TRUE(flood.waitForConnected(2000));
  // 8192 + 10 = 8202 bytes, over the bound, so the message is dropped whole rather than cut to
  // fit.
  flood.write(QByteArray(SingleInstance::kMaxUrlBytes + 10, 'a'));
  flood.waitForBytesWritten(2000);
  flood.disconnectFromServer();
  EXPECT_FALSE(received.wait(500));

  QLocalSocket silent;
  silent.connectToServer(Path());
  ASSERT_TRUE(silent.waitForConnected(2000));
  silent.write("tarvex://half");
  silent.waitForBytesWritten(2000);
  // Never disconnects: the first instance aborts it after its time-out and reports nothing.
  QDeadlineTimer deadline(SingleInstance::kPeerTimeoutMs + 3000);
  // The first instance's timer and this socket's own state change both need the event loop; 2000 +
  // 3000 ms leaves three seconds beyond the time-out.
  while (silent.state() != QLocalSocket::UnconnectedState && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(silent.state(), QLocalSocket::UnconnectedState);
  // One more round, so that a late urlReceived would still be counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(received.count(), 0);
}

TEST_F(SingleInstanceTest, AStaleSocketFileIsReplaced) {
  {
    SingleInstance ended(Path());
    ASSERT_TRUE(ended.ClaimOrHandOver(std::nullopt));
  }
  QFile stale(Path());
  // Closing the server may already have removed the socket file; a plain file then takes its
  // place, so that ClaimOrHandOver has something to clear.
  if (!stale.exists()) {
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
  }
  SingleInstance next(Path());
  EXPECT_TRUE(next.ClaimOrHandOver(std::nullopt));
}

}  // namespace
}  // namespace tarvex::platform
