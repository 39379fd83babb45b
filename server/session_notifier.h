#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/config/guid.h"
#include "server/session_info.h"

namespace tarvex::server {

// The key that marks the current session: a GUID when KeyIsGuid, else a number. Empty when that value is
// zero.
struct SessionKey {
  int64_t KeyNumber = 0;
  foundation::Guid KeyGuid;
  bool KeyIsGuid = false;

  bool IsEmpty() const { return KeyIsGuid ? KeyGuid == foundation::Guid{} : KeyNumber == 0; }
};

// The register of the sessions the host serves. Each session carries counted flag bits (kinds 1, 2, 3 and
// the current mark); it stays in the register while any bit is set.
//
// Every operation may run on any thread; one mutex guards the list, every record in it and the next id.
// Events are raised on the calling thread after the mutex is released, with the live record (not a copy), so
// a handler may call back into the register. SessionChanged after SetCurrent with no match carries no record:
// handlers check it.
class SessionNotifier {
 public:
  foundation::Event<const SessionEventArgs&> SessionAdded;
  foundation::Event<const SessionEventArgs&> SessionRemoved;
  foundation::Event<const SessionEventArgs&> SessionChanged;
  foundation::Event<> SessionListChanged;

  SessionNotifier() = default;
  SessionNotifier(const SessionNotifier&) = delete;
  SessionNotifier& operator=(const SessionNotifier&) = delete;

  static SessionNotifier& Instance();

  // Kind 1 -> 0x1, 2 -> 0x4, 3 -> 0x8, any other 0.
  static int32_t FlagsForKind(int32_t kind);

  // Counts the kind's bits on the session that matches the description, or adds a new one (next id).
  void AddOrUpdate(const SessionDescription& description, std::any name, int32_t kind);
  // Withdraws one count of the kind's bits from the matching session; removes it when no bit is left.
  void Remove(const SessionDescription& description, int32_t kind);
  // Counts the current mark on the session the key names and withdraws one from every other; sweeps the
  // sessions left without bits.
  void SetCurrent(const SessionKey& key);
  // Withdraws the kind's bits (kind 1 with the current mark) from the session of the connection, or, without
  // a connection, from every session whose second and fourth texts match (all when both are empty); sweeps;
  // always raises SessionListChanged.
  void ClearKind(int32_t kind, const std::string& keyText2, const std::string& keyText4,
                 const foundation::Guid& connectionId, const std::string& keyText1);
  // Clones of the records in list order.
  std::vector<std::shared_ptr<SessionInfo>> GetSessions() const;

 private:
  std::shared_ptr<SessionInfo> FindLocked(const SessionDescription& description) const;
  // Removes the sessions without bits; true when any went.
  bool SweepLocked();

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SessionInfo>> sessions_;  // guarded by mutex_
  int32_t nextId_ = 0;                                  // guarded by mutex_
};

}  // namespace tarvex::server
