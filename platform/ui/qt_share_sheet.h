#pragma once

#include <QObject>
#include <functional>

#include "platform/ui/share_sheet.h"

namespace tarvex::platform {

// The desktop's form of a share sheet: opens the folder that holds the file in the desktop's file manager
// (Qt's desktop services), from where the user passes the file on. The anchor has no meaning here. `done`
// runs afterwards, queued on the GUI thread, whether the folder opened or not. GUI thread only.
class QtShareSheet final : public QObject, public ShareSheet {
  Q_OBJECT
 public:
  explicit QtShareSheet(QObject* parent = nullptr) : QObject(parent) {}
  void Share(const ShareRequest& request, std::function<void(bool handedOver)> done) override;
};

}  // namespace tarvex::platform
