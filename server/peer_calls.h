#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/config/guid.h"
#include "foundation/logging/log_source.h"
#include "foundation/shared/reentrant_lock.h"
#include "messaging/server/remote_call.h"

namespace tarvex::server {

class RemoteSession;

// The register of the host's connected remote sessions and the sender of the host's calls to their peers:
// method 1 (a value), 2 (a signal), 3 (the session's id text and 66) and 8 (a value and a text). Values and
// codes go out through the signed writer (AddInt32), the 66 of method 3 through the unsigned one. Broadcasts
// go to a snapshot of the register, one call per session, sent from the task pool without waiting for the
// answers; BroadcastIdentity sends one call after the other, each awaited.
//
// Threads: any; the lock guards the list only, calls are made outside it. A session removed during a
// broadcast may still receive the call; one added during it does not.
class PeerCalls {
 public:
  static constexpr uint32_t kValueMethod = 1;
  static constexpr uint32_t kSignalMethod = 2;
  static constexpr uint32_t kIdentityMethod = 3;
  static constexpr uint32_t kStatusMethod = 8;
  static constexpr int32_t kIdentityValue = 66;

  PeerCalls();
  PeerCalls(const PeerCalls&) = delete;
  PeerCalls& operator=(const PeerCalls&) = delete;

  static PeerCalls& Instance();
  // Forgets every registered session, so that a stack started again begins with an empty register.
  void Reset();

  void Add(std::shared_ptr<RemoteSession> session);
  void Remove(const RemoteSession* session);
  std::vector<std::shared_ptr<RemoteSession>> Snapshot() const;

  void BroadcastStatus(int32_t value, const std::string& text);
  void BroadcastValue(int32_t value);
  void BroadcastSignal();
  // Runs on the task pool; nothing waits for it and its failures are not reported.
  void BroadcastIdentity();

  // Ends the first registered session with the id with the cause; only logs when there is none.
  void CloseSession(const foundation::Guid& sessionId, int32_t cause);
  std::shared_ptr<RemoteSession> FindByPeerName(const std::string& name) const;

 private:
  mutable foundation::ReentrantLock lock_;
  std::vector<std::shared_ptr<RemoteSession>> sessions_;  // guarded by lock_
  foundation::LogSource log_;
};

// One call of method 3 to one session, sent at construction; its answer's second output is a text.
class PeerRequest {
 public:
  explicit PeerRequest(std::shared_ptr<RemoteSession> session);

  // The answer's second output as text; std::runtime_error when the answer has fewer than two outputs or the
  // second is not a text.
  std::string AnswerText() const;
  messaging::RemoteCall& Call() { return *call_; }
  const foundation::Guid& Id() const { return id_; }
  void SetResult(std::shared_ptr<void> result) { result_ = std::move(result); }
  void Complete() {}
  void Cancel() {}
  void Dispose() {}

 private:
  std::shared_ptr<void> result_;
  std::unique_ptr<messaging::RemoteCall> call_;
  std::shared_ptr<RemoteSession> session_;
  foundation::Guid id_;
};

}  // namespace tarvex::server
