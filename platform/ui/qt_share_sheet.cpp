#include "platform/ui/qt_share_sheet.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QtGlobal>

namespace tarvex::platform {

void QtShareSheet::Share(const ShareRequest& request, std::function<void()> done) {
  const QFileInfo file(QString::fromStdString(request.file));
  const QUrl folder = QUrl::fromLocalFile(file.absolutePath());
  if (!QDesktopServices::openUrl(folder)) qWarning("No file manager opened the folder of the shared file");
  if (done) QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
}

}  // namespace tarvex::platform
