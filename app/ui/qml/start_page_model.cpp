#include "app/ui/qml/start_page_model.h"

#include "app/ui/start_sharing_texts.h"

namespace tarvex::app {

StartPageModel::StartPageModel(StartSharingPage& page, QObject* parent) : QObject(parent), page_(page) {
  token_ = page_.Changed.Subscribe([this] { emit changed(); });
}

StartPageModel::~StartPageModel() { page_.Changed.Unsubscribe(token_); }

QString StartPageModel::storeCaption() const { return start_sharing_texts::kStoreCaption; }
QString StartPageModel::hostCaption() const { return start_sharing_texts::kHostCaption; }
QString StartPageModel::noticeText() const { return start_sharing_texts::kNotice; }

}  // namespace tarvex::app
