#pragma once

#include <QObject>
#include <QVariantMap>
#include <memory>

#include "app/ui/information_page.h"

namespace tarvex::app {

// The information page as QML sees it: the title, the error panel and the rows, rebuilt once per refresh.
class InformationPageModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
 public:
  InformationPageModel(std::unique_ptr<InformationPage> page, QObject* parent);
  QVariantMap view() const;
  Q_INVOKABLE void appearing() { page_->OnAppearing(); }
 signals:
  void changed();

 private:
  std::unique_ptr<InformationPage> page_;
};

}  // namespace tarvex::app
