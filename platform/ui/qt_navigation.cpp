/*
 * Turns a page name into a URL under pageFolder_ and signals it, leaving the page stack itself to
 * whoever is connected.
 */
#include "platform/ui/qt_navigation.h"

#include <QFile>
#include <QtGlobal>

namespace tarvex::platform {

QtNavigation::QtNavigation(QString pageFolder, QObject* parent) : QObject(parent), pageFolder_(std::move(pageFolder)) {}

void QtNavigation::Push(std::string_view page) {
  const QString name = QString::fromUtf8(page.data(), static_cast<qsizetype>(page.size()));
  const QString file = pageFolder_ + "/" + name + ".qml";
  // The slash test keeps a name such as "../MenuPage" from leaving the folder.
  if (name.contains('/') || !QFile::exists(file)) {
    qWarning("No page named %s", qPrintable(name));
    return;
  }
  // A resource path ":/pages/MenuPage.qml" becomes "qrc:/pages/MenuPage.qml"; any other path
  // becomes a file URL.
  emit pushRequested(file.startsWith(":") ? QUrl("qrc" + file) : QUrl::fromLocalFile(file));
}

void QtNavigation::Pop() { emit popRequested(); }

}  // namespace tarvex::platform
