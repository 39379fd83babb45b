#pragma once

#include <QObject>
#include <QString>
#include <optional>

class QLocalServer;

namespace tarvex::platform {

// Keeps the app to one running instance per user. The first instance listens on a local socket in the
// user's runtime folder that only the user can open; a later instance hands its opened URL to it as plain
// data (UTF-8 text, at most kMaxUrlBytes) and ends. GUI thread only.
class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  static constexpr qsizetype kMaxUrlBytes = 8192;
  static constexpr int kPeerTimeoutMs = 2000;

  // The socket in $XDG_RUNTIME_DIR, else in a folder of this user's own under the temporary folder; empty
  // when no such folder can be trusted (then every instance runs alone).
  static QString DefaultSocketPath(const QString& name);

  explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this is the first instance (it now listens); false when another one runs, which then got the
  // URL when there was one.
  bool ClaimOrHandOver(const std::optional<QString>& url);

 signals:
  void urlReceived(const QString& url);

 private:
  void Accept();

  QString socketPath_;
  QLocalServer* server_ = nullptr;
};

}  // namespace tarvex::platform
