/*
 * Checks that sharing a file opens its folder and calls back later, with a recording handler
 * registered for file URLs. The test turns the event loop itself, since the queued callback cannot
 * arrive otherwise.
 */
#include "platform/ui/qt_share_sheet.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <vector>

namespace tarvex::platform {

// Takes the URLs the desktop services would open, so the test opens no file manager.
class OpenedUrls : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> urls;
 public slots:
  // Qt looks this up by the name passed to setUrlHandler, so it must stay known to the
  // meta-object.
  void open(const QUrl& url) { urls.push_back(url); }
};

namespace {

TEST(QtShareSheetTest, OpensTheFilesFolderAndEndsLaterOnTheGuiThread) {
  // The application object keeps references to argc and argv, so both must outlive it.
  static int argc = 1;
  static char name[] = "platform_ui_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
  OpenedUrls opened;
  QDesktopServices::setUrlHandler("file", &opened, "open");
  QtShareSheet sheet;
  int done = 0;
  bool handedOver = false;
  sheet.Share({"Log", "/var/tmp/logs/2026-12-17.zip", ShareAnchor{0, 20, 0, 0}}, [&](bool over) {
    handedOver = over;
    ++done;
  });
  EXPECT_EQ(done, 0);  // never inside the call
  const QDeadlineTimer deadline(5000);
  while (done == 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Unset before ASSERT_EQ can return early: the registration is global, while opened lives on
  // this stack.
  QDesktopServices::unsetUrlHandler("file");
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(handedOver);
  ASSERT_EQ(opened.urls.size(), 1u);
  EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile("/var/tmp/logs"));
}

}  // namespace
}  // namespace tarvex::platform

#include "qt_share_sheet_test.moc"
