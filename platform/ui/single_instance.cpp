/*
 * Decides by one local socket whether this process is the first. ClaimOrHandOver tries to connect:
 * success means a peer is running, so the URL is written and the connection closed; failure leads
 * to listening on the path instead. From then on Accept collects each peer's bytes until it
 * disconnects, which marks the end of the message, and urlReceived passes the text on. A NUL byte
 * in the buffer marks a message as rejected.
 */
#include "platform/ui/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <memory>

namespace tarvex::platform {
namespace {

// A folder only this user can reach: owned by the user, no access for others, not a link.
bool PrivateFolder(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
  // lstat does not follow links, so a link fails S_ISDIR. 077 covers the group and other bits:
  // mode 0700 passes, 0750 fails.
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

QString SingleInstance::DefaultSocketPath(const QString& name) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && PrivateFolder(runtime)) return runtime + "/" + name;
  // mkdir fails when the folder exists from an earlier run; that does not matter, because
  // PrivateFolder then judges whatever is there.
  const QString own = QDir::tempPath() + "/tarvex-" + QString::number(::geteuid());
  ::mkdir(QFile::encodeName(own).constData(), 0700);
  return PrivateFolder(own) ? own + "/" + name : QString();
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

bool SingleInstance::ClaimOrHandOver(const std::optional<QString>& url) {
  if (socketPath_.isEmpty()) return true;
  QLocalSocket peer;
  peer.connectToServer(socketPath_);
  if (peer.waitForConnected(kPeerTimeoutMs)) {
    if (url) {
      const QByteArray bytes = url->toUtf8().left(kMaxUrlBytes);
      peer.write(bytes);
      peer.waitForBytesWritten(kPeerTimeoutMs);
    }
    peer.disconnectFromServer();
    // The disconnect may have finished at once, and waitForDisconnected fails on a socket that is
    // already unconnected.
    if (peer.state() != QLocalSocket::UnconnectedState) peer.waitForDisconnected(kPeerTimeoutMs);
    return false;
  }
  // Nobody answers: a socket file left by an instance that ended is removed before listening.
  QLocalServer::removeServer(socketPath_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath_)) {
    qWarning("Cannot listen for other instances: %s", qPrintable(server_->errorString()));
    // Without a listener the app still starts; later instances just cannot reach it.
    return true;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
  return true;
}

void SingleInstance::Accept() {
  // One signal may stand for several waiting peers, so the queue is drained.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    auto buffer = std::make_shared<QByteArray>();
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    // A silent peer costs a time-out; a flooding one is cut off at the bound.
    connect(timer, &QTimer::timeout, socket, [socket, buffer] {
      // The mark must be set before abort, which can run the disconnected handler at once; that
      // handler sees the NUL and reports nothing.
      buffer->clear();
      buffer->append('\0');
      socket->abort();
    });
    connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
      if (!socket->isOpen()) return;
      buffer->append(socket->readAll());
      if (buffer->size() > kMaxUrlBytes) {
        buffer->clear();
        buffer->append('\0');
        socket->abort();
      }
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
      if (socket->isOpen()) buffer->append(socket->readAll());
      // A peer that had no URL sends no bytes, so its empty buffer is not reported either.
      const bool whole = !buffer->isEmpty() && buffer->size() <= kMaxUrlBytes && !buffer->contains('\0');
      const QString url = QString::fromUtf8(*buffer);
      socket->deleteLater();
      if (whole) emit urlReceived(url);
    });
    timer->start(kPeerTimeoutMs);
  }
}

}  // namespace tarvex::platform
