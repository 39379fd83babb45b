/*
 * Each question is stored with its callback under a rising number until answer is called with that
 * number, so several questions can be open at the same time.
 */
#include "platform/ui/qt_alert.h"

namespace tarvex::platform {

QtAlert::QtAlert(QObject* parent) : QObject(parent) {}

void QtAlert::Ask(const std::string& title, const std::string& message, const std::string& accept,
                  const std::string& cancel, std::function<void(bool)> answer) {
  const int question = next_++;
  pending_.emplace(question, std::move(answer));
  emit questionAsked(question, QString::fromStdString(title), QString::fromStdString(message),
                     QString::fromStdString(accept), QString::fromStdString(cancel));
}

void QtAlert::answer(int question, bool accepted) {
  const auto found = pending_.find(question);
  if (found == pending_.end()) return;  // answered once already
  // Moved out and erased before the call, so the callback may Ask again, or answer this number
  // again, without meeting a half-removed entry.
  auto callback = std::move(found->second);
  pending_.erase(found);
  if (callback) callback(accepted);
}

}  // namespace tarvex::platform
