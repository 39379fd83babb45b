/*
 * Opens the parent folder of the file through the desktop services and reports through a queued
 * call whether that was accepted.
 */
#include "platform/ui/qt_share_sheet.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QtGlobal>

namespace tarvex::platform {

void QtShareSheet::Share(const ShareRequest& request, std::function<void(bool handedOver)> done) {
  const QFileInfo file(QString::fromStdString(request.file));
  const QUrl folder = QUrl::fromLocalFile(file.absolutePath());
  const bool opened = QDesktopServices::openUrl(folder);
  if (!opened) qWarning("No file manager opened the folder of the shared file");
  if (done) {
    // Queued so that done does not run inside Share; with this as the context, destroying the
    // sheet first drops the call.
    QMetaObject::invokeMethod(this, [done = std::move(done), opened] { done(opened); }, Qt::QueuedConnection);
  }
}

}  // namespace tarvex::platform
