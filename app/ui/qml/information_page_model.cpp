/*
 * Feeds the information page to QML: a Reset of its item list emits changed(), upon which QML
 * reads view() again and gets a newly built map.
 */
#include "app/ui/qml/information_page_model.h"

#include <QVariantList>

namespace tarvex::app {

InformationPageModel::InformationPageModel(std::unique_ptr<InformationPage> page, QObject* parent)
    : QObject(parent), page_(std::move(page)) {
  page_->ViewModel().Reset.Subscribe([this] { emit changed(); });
}

QVariantMap InformationPageModel::view() const {
  QVariantList rows;
  for (const auto& item : page_->ViewModel().Items()) {
    rows.append(QVariantMap{{"name", QString::fromStdString(item.Name())},
                            {"value", QString::fromStdString(item.Value())}});
  }
  // Title and error panel come from the page's View(), the rows from its view model.
  const auto& v = page_->View();
  return {{"title", QString::fromStdString(v.Title)},
          {"errorVisible", v.ErrorVisible},
          {"errorText", QString::fromStdString(v.ErrorText)},
          {"rows", rows}};
}

}  // namespace tarvex::app
