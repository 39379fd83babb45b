#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include "platform/ui/navigation.h"

namespace tarvex::platform {

// Navigation over the window's StackView: a page name becomes the QML file <folder>/<name>.qml; a name
// without such a file is refused with a warning. The QML side connects pushRequested and popRequested to
// its stack. GUI thread only.
class QtNavigation final : public QObject, public Navigation {
  Q_OBJECT
 public:
  QtNavigation(QString pageFolder, QObject* parent = nullptr);
  void Push(std::string_view page) override;
  void Pop() override;

 signals:
  void pushRequested(const QUrl& page);
  void popRequested();

 private:
  QString pageFolder_;
};

}  // namespace tarvex::platform
