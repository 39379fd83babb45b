/*
 * Connects the start page's Changed event to the model's signal for as long as the model lives,
 * and supplies the fixed captions.
 */
#include "app/ui/qml/start_page_model.h"

#include "app/ui/ui_texts.h"

namespace tarvex::app {

StartPageModel::StartPageModel(StartSharingPage& page, QObject* parent) : QObject(parent), page_(page) {
  token_ = page_.Changed.Subscribe([this] { emit changed(); });
}

// The handler captures this model, so it must be gone before the model is.
StartPageModel::~StartPageModel() { page_.Changed.Unsubscribe(token_); }

QString StartPageModel::storeCaption() const { return QString::fromStdString(UiTexts::Text(UiTexts::kStoreCaption)); }
QString StartPageModel::hostCaption() const { return QString::fromStdString(UiTexts::Text(UiTexts::kHostCaption)); }
QString StartPageModel::noticeText() const { return QString::fromStdString(UiTexts::Text(UiTexts::kNotice)); }

}  // namespace tarvex::app
