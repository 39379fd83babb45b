#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>

#include "platform/ui/alert.h"

namespace tarvex::platform {

// Alert through the window's QML dialog: Ask raises questionAsked, the dialog calls answer with the same
// number. A question left unanswered when the object goes is dropped. GUI thread only.
class QtAlert final : public QObject, public Alert {
  Q_OBJECT
 public:
  explicit QtAlert(QObject* parent = nullptr);
  void Ask(const std::string& title, const std::string& message, const std::string& accept,
           const std::string& cancel, std::function<void(bool)> answer) override;

  Q_INVOKABLE void answer(int question, bool accepted);
  int pendingCount() const { return static_cast<int>(pending_.size()); }

 signals:
  void questionAsked(int question, const QString& title, const QString& message, const QString& accept,
                     const QString& cancel);

 private:
  int next_ = 1;
  std::map<int, std::function<void(bool)>> pending_;
};

}  // namespace tarvex::platform
