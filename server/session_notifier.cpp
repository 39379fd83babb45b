/*
 * Keeps the list of served sessions and turns each change into an event. The mutating calls find
 * their records under the mutex, change the counted flags, drop records whose flag word is zero,
 * and raise one event after the lock is released. AddOrUpdate and Remove work on one matching
 * record, while SetCurrent and ClearKind may touch many and sweep afterwards. GetSessions hands
 * out clones, so its callers read without the lock.
 */
#include "server/session_notifier.h"

#include <algorithm>

#include "foundation/common/ascii_case.h"

namespace tarvex::server {

SessionNotifier& SessionNotifier::Instance() {
  static SessionNotifier instance;
  return instance;
}

int32_t SessionNotifier::FlagsForKind(int32_t kind) {
  switch (kind) {
    case 1:
      return static_cast<int32_t>(SessionFlag::kKind1);
    case 2:
      return static_cast<int32_t>(SessionFlag::kKind2);
    case 3:
      return static_cast<int32_t>(SessionFlag::kKind3);
    default:
      return 0;
  }
}

std::shared_ptr<SessionInfo> SessionNotifier::FindLocked(const SessionDescription& description) const {
  for (const auto& session : sessions_) {
    // AddOrUpdate adds a record only when this search fails under the same lock, so the first
    // match is enough.
    if (session->Matches(description)) return session;
  }
  return nullptr;
}

bool SessionNotifier::SweepLocked() {
  const size_t before = sessions_.size();
  std::erase_if(sessions_, [](const std::shared_ptr<SessionInfo>& s) { return s->Flags() == 0; });
  return sessions_.size() != before;
}

void SessionNotifier::AddOrUpdate(const SessionDescription& description, std::any name, int32_t kind) {
  const int32_t bits = FlagsForKind(kind);
  std::shared_ptr<SessionInfo> session;
  bool added = false;
  {
    std::lock_guard lock(mutex_);
    session = FindLocked(description);
    if (session) {
      // The existing record keeps its name, third text and key; the new description and name are
      // not copied into it.
      session->AddFlags(bits);
    } else {
      // The id is taken under the lock and only ever counts up, so a session added again after
      // removal gets a new one.
      session = std::make_shared<SessionInfo>(nextId_++, description, std::move(name), bits);
      sessions_.push_back(session);
      added = true;
    }
  }
  // The mutex is not recursive, so raising inside the block above would deadlock a handler that
  // calls back.
  SessionEventArgs args(session);
  (added ? SessionAdded : SessionChanged).Raise(args);
}

void SessionNotifier::Remove(const SessionDescription& description, int32_t kind) {
  const int32_t bits = FlagsForKind(kind);
  std::shared_ptr<SessionInfo> session;
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    session = FindLocked(description);
    // An unknown session returns here without an event.
    if (!session) return;
    session->RemoveFlags(bits);
    if (session->Flags() == 0) {
      // The local pointer keeps the record alive for the event after the list drops it.
      std::erase(sessions_, session);
      removed = true;
    }
  }
  SessionEventArgs args(session);
  (removed ? SessionRemoved : SessionChanged).Raise(args);
}

void SessionNotifier::SetCurrent(const SessionKey& key) {
  const bool empty = key.IsEmpty();
  const int32_t mark = static_cast<int32_t>(SessionFlag::kCurrent);
  std::shared_ptr<SessionInfo> current;
  bool swept = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& session : sessions_) {
      // The key types must agree before the values are compared. An empty key matches nothing, so
      // every session takes the else branch.
      const bool match = !empty && session->KeyIsGuid() == key.KeyIsGuid &&
                         (key.KeyIsGuid ? session->KeyGuid() == key.KeyGuid : session->KeyNumber() == key.KeyNumber);
      if (match) {
        session->AddFlags(mark);
        current = session;
      } else {
        session->RemoveFlags(mark);
      }
    }
    // Runs after the loop because erasing inside it would invalidate its iterators. A marked
    // session has a bit set and survives.
    swept = SweepLocked();
  }
  if (swept) {
    SessionListChanged.Raise();
  } else {
    SessionChanged.Raise(SessionEventArgs(current));
  }
}

void SessionNotifier::ClearKind(int32_t kind, const std::string& keyText2, const std::string& keyText4,
                                const foundation::Guid& connectionId, const std::string& keyText1) {
  // Kind 1 gives 0x1 | 0x2 = 0x3, so the current mark is withdrawn along with it.
  const int32_t bits = kind == 1 ? static_cast<int32_t>(SessionFlag::kKind1) | static_cast<int32_t>(SessionFlag::kCurrent)
                                 : FlagsForKind(kind);
  const auto same = [](const std::string& a, const std::string& b) { return foundation::EqualsIgnoringAsciiCase(a, b); };
  {
    std::lock_guard lock(mutex_);
    if (connectionId != foundation::Guid{}) {
      for (const auto& session : sessions_) {
        if (session->ConnectionId() == connectionId && same(session->KeyText1(), keyText1) &&
            same(session->KeyText2(), keyText2) && same(session->KeyText4(), keyText4)) {
          session->RemoveFlags(bits);
          // The connection and these three texts are what FindLocked matches on, so one hit ends
          // the search.
          break;
        }
      }
    } else if (keyText2.empty() && keyText4.empty()) {
      for (const auto& session : sessions_) session->RemoveFlags(bits);
    } else {
      for (const auto& session : sessions_) {
        // The first text is not compared here; it matters only when a connection is given.
        if (same(session->KeyText2(), keyText2) && same(session->KeyText4(), keyText4)) session->RemoveFlags(bits);
      }
    }
    SweepLocked();
  }
  SessionListChanged.Raise();
}

std::vector<std::shared_ptr<SessionInfo>> SessionNotifier::GetSessions() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<SessionInfo>> copies;
  copies.reserve(sessions_.size());
  for (const auto& session : sessions_) copies.push_back(session->Clone());
  return copies;
}

}  // namespace tarvex::server
