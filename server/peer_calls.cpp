/*
 * Keeps a list of sessions behind a lock and sends calls to their peers from the task pool.
 * Senders copy the list first and work on the copy, so the lock is never held while a call is
 * built or sent. The shared pointers in the copy keep a session alive even if it is removed
 * meanwhile. PeerRequest works apart from the list and sends one call to a session it is given.
 */
#include "server/peer_calls.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <stdexcept>

#include "foundation/common/task_pool.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "server/remote_session.h"
#include "server/server_log.h"

namespace tarvex::server {

namespace {

using Arguments = std::function<void(messaging::RemoteCall&)>;

// Sends one call on the task pool without waiting for its answer; the task keeps the session alive until
// the call has left.
void SendDetached(std::shared_ptr<RemoteSession> session, uint32_t method, Arguments add) {
  // The argument writer runs later on a pool thread, so it must own what it captures; a reference
  // to a caller's local could dangle by then.
  asio::co_spawn(
      foundation::TaskPool::Executor(),
      [session = std::move(session), method, add = std::move(add)]() -> asio::awaitable<void> {
        messaging::RemoteCall call(session.get(), method);
        add(call);
        co_await call.SendAsync();
      },
      asio::detached);
}

}  // namespace

PeerCalls::PeerCalls() : log_(ServerLog::Component(), std::string("PeerCalls")) {}

PeerCalls& PeerCalls::Instance() {
  static PeerCalls instance;
  return instance;
}

void PeerCalls::Reset() {
  // Declared outside the locked block so that the references are dropped after the lock is
  // released; a session whose last owner was this list is then destroyed without the lock held.
  std::vector<std::shared_ptr<RemoteSession>> dropped;
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    dropped.swap(sessions_);
  }
  log_.Info("reset: {0} sessions forgotten", dropped.size());
}

void PeerCalls::Add(std::shared_ptr<RemoteSession> session) {
  if (!session) return;
  foundation::ReentrantLockGuard guard(lock_, true);
  // The log line reads the session, so it has to come before the move below.
  log_.Info("adding session {0} ({1}, {2})", session->SessionNumber(), session->PeerText(), session->PeerName());
  sessions_.push_back(std::move(session));
}

void PeerCalls::Remove(const RemoteSession* session) {
  foundation::ReentrantLockGuard guard(lock_, true);
  if (session) log_.Info("removing session {0}", session->SessionNumber());
  // Compares addresses and erases the first match only. A session added twice therefore stays
  // registered once; an unknown or null pointer changes nothing.
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.get() == session; });
  if (it != sessions_.end()) sessions_.erase(it);
}

std::vector<std::shared_ptr<RemoteSession>> PeerCalls::Snapshot() const {
  foundation::ReentrantLockGuard guard(lock_, true);
  return sessions_;
}

void PeerCalls::BroadcastStatus(int32_t value, const std::string& text) {
  for (auto& session : Snapshot()) {
    SendDetached(session, kStatusMethod, [value, text](messaging::RemoteCall& call) {
      call.AddInt32(value);
      call.AddString(text);
    });
  }
}

void PeerCalls::BroadcastValue(int32_t value) {
  for (auto& session : Snapshot()) {
    SendDetached(session, kValueMethod, [value](messaging::RemoteCall& call) { call.AddInt32(value); });
  }
}

void PeerCalls::BroadcastSignal() {
  for (auto& session : Snapshot()) SendDetached(session, kSignalMethod, [](messaging::RemoteCall&) {});
}

void PeerCalls::BroadcastIdentity() {
  // The snapshot moves into the coroutine, which holds all its sessions until the last call is
  // done. A slow answer delays the calls to the sessions after it.
  auto sessions = Snapshot();
  asio::co_spawn(
      foundation::TaskPool::Executor(),
      [sessions = std::move(sessions)]() -> asio::awaitable<void> {
        for (const auto& session : sessions) {
          messaging::RemoteCall call(session.get(), kIdentityMethod);
          call.AddString(session->SessionId().ToString());
          call.AddUInt32(kIdentityValue);
          co_await call.InvokeAsync();
        }
      },
      asio::detached);
}

void PeerCalls::CloseSession(const foundation::Guid& sessionId, int32_t cause) {
  std::shared_ptr<RemoteSession> found;
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    for (const auto& session : sessions_) {
      if (session->SessionId() == sessionId) {
        // This copy keeps the session alive once the lock is released, even if another thread
        // removes it before the close. The entry itself isn't erased here.
        found = session;
        break;
      }
    }
    log_.Info("closing session {0}: {1}", sessionId.ToString(), found ? "found" : "not registered");
  }
  // Closing runs the session's close handling, which may call back into this register.
  if (found) found->Close(cause);
}

// When several sessions share the name, the one added earliest wins; null means none matched.
std::shared_ptr<RemoteSession> PeerCalls::FindByPeerName(const std::string& name) const {
  foundation::ReentrantLockGuard guard(lock_, true);
  for (const auto& session : sessions_) {
    if (session->PeerName() == name) return session;
  }
  return nullptr;
}

// Members initialise in the order the class declares them, so call_ reads the pointer before
// session_ moves it away. Declaring session_ first would hand the call a null session. The id sent
// is a fresh random one, whereas BroadcastIdentity sends the session's own.
PeerRequest::PeerRequest(std::shared_ptr<RemoteSession> session)
    : call_(std::make_unique<messaging::RemoteCall>(session.get(), PeerCalls::kIdentityMethod)),
      session_(std::move(session)),
      id_(foundation::Guid::NewRandom()) {
  call_->AddString(id_.ToString());
  call_->AddUInt32(PeerCalls::kIdentityValue);
  call_->Post();
}

std::string PeerRequest::AnswerText() const {
  // The size check must precede the access to index 1; absent outputs count as too few.
  auto outputs = call_->Outputs();
  if (!outputs || outputs->size() < 2) throw std::runtime_error("The answer carries fewer than two outputs.");
  if (const auto* text = std::get_if<std::string>(&(*outputs)[1])) return *text;
  throw std::runtime_error("The answer's second output is not a text.");
}

}  // namespace tarvex::server
