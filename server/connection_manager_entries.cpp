// The entry list of the connection manager: rebuilt from the configured host entries, and re-armed by the
// restart flags.
#include <algorithm>

#include "foundation/shared/reentrant_lock_guard.h"
#include "server/connection_manager.h"
#include "server/server_log.h"

namespace tarvex::server {

using foundation::ReentrantLockGuard;

namespace {
constexpr auto kCategory = ServerLog::kServer;
bool HasSession(const SessionConfig& entry) { return entry.SessionId != foundation::Guid{}; }
}  // namespace

void ConnectionManager::ReloadEntries(bool enabled) {
  std::vector<foundation::Guid> release;
  {
    ReentrantLockGuard guard(lock_, true);
    log_.Trace(kCategory, "reload (enabled {0}, {1} entries)", enabled, entries_.size());
    const auto configured = environment_->HostEntries();
    if (!enabled || configured.empty()) {
      log_.Trace(kCategory, "clearing the entries (enabled {0}, {1} configured)", enabled, configured.size());
      for (const auto& entry : entries_) {
        if (HasSession(*entry)) {
          log_.Trace(kCategory, "ending the session {1} of {0}", entry->Name, entry->SessionId.ToString());
          release.push_back(entry->SessionId);
        }
      }
      entries_.clear();
    } else {
      const int32_t now = Now();
      log_.Trace(kCategory, "rebuilding from {0} configured entries", configured.size());
      auto snapshot = std::move(entries_);
      entries_.clear();
      for (const auto& item : configured) {
        auto found = std::find_if(snapshot.begin(), snapshot.end(),
                                  [&](const auto& entry) { return entry->Matches(*item); });
        std::shared_ptr<SessionConfig> entry;
        if (found != snapshot.end()) {
          entry = *found;
          snapshot.erase(found);
          entry->Settings = item;
          // A failed entry keeps its back-off: a reload comes with every settled settings change, also the
          // one its own failure wrote, and would otherwise retry it at once, again and again.
          const bool backingOff = entry->State == -1 && Elapsed(entry->NextAttempt, now) > 0;
          if (!entry->SessionSeen && !entry->Connected) entry->State = -1;
          if (!backingOff) entry->NextAttempt = now;
        } else {
          entry = std::make_shared<SessionConfig>();
          entry->State = -1;
          entry->NextAttempt = now;
          entry->Load(item);
          // The flags that mirror SessionSeen, the third session flag and Connected, as a new session clears
          // them; 1 marks the entry as not tried yet.
          item->SetFlag209(false);
          item->SetFlag211(false);
          item->SetFlag208(false);
          item->SetValue206(1);
        }
        log_.Trace(kCategory, "entry {0}: {1} {2} {3} ({4}, {5})", entries_.size(), entry->Name, entry->Host,
                   entry->DisplayText, entry->Value6, entry->Value207);
        entries_.push_back(std::move(entry));
      }
      for (const auto& left : snapshot) {
        if (HasSession(*left)) {
          log_.Trace(kCategory, "ending the session {1} of the removed {0}", left->Name, left->SessionId.ToString());
          release.push_back(left->SessionId);
        }
      }
    }
  }
  for (const auto& id : release) {
    log_.Trace(kCategory, "closing session {0}", id.ToString());
    environment_->CloseSession(id, 0);
  }
  ComputeOverallState();
}

void ConnectionManager::ApplyRestartFlags(int32_t flags) {
  if (flags == 0) return;
  ReentrantLockGuard guard(lock_, true);
  if (busy_) {
    // A call from inside the running one (same thread): its reasons are applied once the running one has
    // finished its walk, instead of being dropped.
    heldRestartFlags_ |= flags;
    return;
  }
  busy_ = true;
  for (int32_t current = flags; current != 0; current = std::exchange(heldRestartFlags_, 0)) {
    log_.Trace(kCategory, "restart flags {0:X} over {1} entries", current, entries_.size());
    for (const auto& entry : entries_) {
      if (entry->State == 0) {
        const bool onlyUntried = (current & 0x10) != 0;
        if (!onlyUntried || !entry->Settings || entry->Settings->Value206() == 0) {
          entry->State = 1;
          entry->NextAttempt = Later(entry->NextAttempt, times_.PeerRetryGap);
          log_.Trace(kCategory, "re-armed {0}", entry->DisplayText);
        }
      } else {
        log_.Trace(kCategory, "{0} stays in state {1} (next {2})", entry->DisplayText, entry->State,
                   entry->NextAttempt);
      }
      if ((current & 0x08) != 0 || (current & 0x20) != 0) entry->NextAttempt = Now();
    }
  }
  busy_ = false;
}

}  // namespace tarvex::server
