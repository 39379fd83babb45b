#include "platform/ui/qt_ui_dispatcher.h"

#include <QMetaObject>
#include <QObject>

namespace tarvex::platform {

QtUiDispatcher::QtUiDispatcher() : context_(std::make_unique<QObject>()) {}

QtUiDispatcher::~QtUiDispatcher() = default;

void QtUiDispatcher::Post(std::function<void()> work) {
  // The context object lives on the GUI thread, so the queued call runs there; once it is gone the call is
  // dropped.
  QMetaObject::invokeMethod(context_.get(), [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

}  // namespace tarvex::platform
