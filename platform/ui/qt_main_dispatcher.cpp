/*
 * Carries steps to the GUI thread by invoking them on context_, a bare QObject that belongs to the
 * thread that built the dispatcher. Post queues a step and returns; RunAndWait blocks its caller
 * until the step has ended and brings the step's exception back.
 */
#include "platform/ui/qt_main_dispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <exception>

#include "platform/mainthread/main_run_loop.h"

namespace tarvex::platform {

QtMainDispatcher::QtMainDispatcher() : context_(std::make_unique<QObject>()) {}

QtMainDispatcher::~QtMainDispatcher() = default;

bool QtMainDispatcher::Post(std::function<void()> step) {
  if (!QCoreApplication::instance()) return false;
  // The context object lives on the GUI thread, so the queued call runs there; once it is gone the call is
  // dropped.
  return QMetaObject::invokeMethod(context_.get(), [step = std::move(step)] { step(); }, Qt::QueuedConnection);
}

void QtMainDispatcher::RunAndWait(std::function<void()> step) {
  // A blocking queued call to the caller's own thread would deadlock, so the step runs inline.
  if (IsMainThread()) {
    step();
    return;
  }
  if (!QCoreApplication::instance()) throw MainThreadEndedError();
  std::exception_ptr failure;
  const bool queued = QMetaObject::invokeMethod(
      context_.get(),
      [&step, &failure] {
        // The exception must not escape into Qt's event loop, so it is kept and rethrown on the
        // waiting thread.
        try {
          step();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (!queued) throw MainThreadEndedError();
  if (failure) std::rethrow_exception(failure);
}

bool QtMainDispatcher::IsMainThread() const { return QThread::currentThread() == context_->thread(); }

}  // namespace tarvex::platform
