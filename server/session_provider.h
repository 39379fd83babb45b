#pragma once

#include <any>
#include <cstdint>
#include <exception>

namespace tarvex::server {

class RemoteSession;

// The component that runs the host's sessions (the session server or the connection manager). The session
// status hub holds the current one; the remote sessions, the host call handler and the hub call it on their
// own threads. A remote session argument may be null where no session is at hand.
class SessionProvider {
 public:
  virtual ~SessionProvider() = default;

  virtual void Start() = 0;
  virtual void Stop() = 0;
  // A failure of the connection service for an attempt of this provider.
  virtual void ConnectionFailed(const std::any& source, std::exception_ptr error) = 0;
  // The peer reported the session started (remote call 14).
  virtual int32_t SessionStarted(RemoteSession* session) = 0;
  // reason: 1 opened, 2 closed, 3 activated, 4 state update.
  virtual void SessionResult(RemoteSession* session, bool connected, int32_t result, bool takeSessionId,
                             int32_t reason) = 0;
  virtual bool SessionEnded(RemoteSession* session, bool reconnect, int32_t delay) = 0;
  virtual void SessionClosed(RemoteSession* session) = 0;
  virtual void Notify(int32_t code) = 0;
  virtual void NotifyLost(int32_t code) = 0;
  virtual void Resume() = 0;
  virtual void Refresh() = 0;
};

}  // namespace tarvex::server
