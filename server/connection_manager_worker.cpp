// The connection manager's worker: round-robin passes over the entries, at most one action per pass, and
// an idle wait bounded by the earliest due time.
#include <algorithm>

#include "foundation/shared/reentrant_lock_guard.h"
#include "server/connection_manager.h"
#include "server/server_log.h"

namespace tarvex::server {

using foundation::ReentrantLockGuard;

namespace {

// Runs the loop that decides, pass by pass, which configured entry is connected, re-armed or
// closed next. WorkerLoop repeats RunPass until a stop; an exception from a pass costs one error
// sleep and a reload. RunPass picks an entry under lock_, records the choice in its State and
// NextAttempt, and carries the action out after releasing the lock. State drives the choice: -1 is
// failed, 1 wants an attempt, 2 is held during a restart and 0 rests. The index lives in
// WorkerLoop, so the next pass goes on where the last one ended.
constexpr auto kCategory = ServerLog::kServer;

// kIdle is also the value for "nothing chosen yet": the search in RunPass goes on only while the
// action is kIdle.
enum Action : int32_t { kRearm = 2, kConnect = 3, kViaPeer = 4, kIdle = 5, kEndDuplicate = 6 };

bool HasSession(const SessionConfig& entry) { return entry.SessionId != foundation::Guid{}; }

// Only ever shortens the wait: 300000 with a candidate of 45000 becomes 45000. A negative
// candidate turns into a huge unsigned number (-5 becomes 4294967291) and changes nothing, but
// zero would leave no wait at all.
void Lower(uint32_t& wait, int64_t candidate) {
  wait = std::min(wait, static_cast<uint32_t>(candidate));
}

}  // namespace

// Listens for kStop and the worker's own stop flag only, so a reload or change signalled meanwhile
// does not cut the sleep short.
void ConnectionManager::Sleep(int32_t milliseconds, const std::shared_ptr<Worker>& worker) {
  signals_.WaitAny({ManagerSignals::kStop}, std::chrono::milliseconds(milliseconds), &worker->stop);
}

void ConnectionManager::WorkerLoop(const std::shared_ptr<Worker>& worker) {
  log_.Trace(kCategory, "worker starts");
  Sleep(times_.StartSleep, worker);
  int32_t index = 0;
  // Makes the first pass load the entries before it looks at them.
  signals_.Set(ManagerSignals::kReload);
  while (!StopRequested(*worker) && !signals_.IsSet(ManagerSignals::kStop)) {
    try {
      if (!RunPass(worker, index)) break;
    } catch (const std::exception& error) {
      log_.InfoCategory(kCategory, "worker pass failed: {0}", error.what());
      log_.InfoCategory(kCategory, "worker goes on after {0} ms", times_.ErrorSleep);
      index = 0;
      // The failed pass may already have taken the reload signal before it threw, so it is set
      // again or the entries could stay unloaded.
      signals_.Set(ManagerSignals::kReload);
      Sleep(times_.ErrorSleep, worker);
    }
  }
  // Only the worker that was asked to stop drops the entries: a replaced worker leaves them to its successor.
  if (!worker->replaced.load()) ReloadEntries(false);
  log_.Trace(kCategory, "worker ends");
}

void ConnectionManager::TraceEntries() {
  // Differs from the empty name, so a first entry of the default profile still gets its heading
  // lines.
  std::string profile = "\x01";
  for (const auto& entry : entries_) {
    if (entry->ProfileName != profile) {
      profile = entry->ProfileName;
      log_.Trace(kCategory, "profile {0} ({1}, {2})", profile.empty() ? "(default)" : profile,
                 entry->IdentityId.ToString(), entry->IdentityNumber);
      log_.Trace(kCategory, "endpoint | text | key | state | seen | connected | session");
    }
    log_.Trace(kCategory, "{0} | {1} | {2} | {3} | {4} | {5} | {6}",
               entry->Settings ? entry->Settings->Endpoint() : std::string(), entry->DisplayText,
               entry->Settings ? entry->Settings->InstanceId() : std::string(), entry->State, entry->SessionSeen,
               entry->Connected, entry->SessionId.ToString());
  }
}

// One pass; false when the worker was told to stop while it waited for the lock.
bool ConnectionManager::RunPass(const std::shared_ptr<Worker>& worker, int32_t& index) {
  // The cast through uint32_t keeps the heartbeat non-negative once the tick count has wrapped: a
  // Now() of -1 is stored as 4294967295. It beats once a pass, so a long attempt or idle wait
  // leaves it standing.
  heartbeat_.exchange(static_cast<int64_t>(static_cast<uint32_t>(Now())));
  if (signals_.TryTake(ManagerSignals::kReload)) {
    log_.Trace(kCategory, "reloading the entries at {0}", index);
    RefreshAndReload();
    index = 0;
  }
  ReentrantLockGuard guard(lock_, false);
  guard.Acquire();
  if (StopRequested(*worker)) return false;
  TraceEntries();
  StartWorkerLocked();

  int32_t action = kIdle;
  uint32_t wait = static_cast<uint32_t>(times_.IdleWait);
  // One reading of the clock serves the whole search, so all entries are measured against the same
  // moment.
  const int32_t start = Now();
  std::shared_ptr<SessionConfig> chosen;
  // Copies for the action below, which runs without the lock, when the entry itself may be
  // changing.
  std::string name, host, text, endpoint;

  if (entries_.empty()) {
    index = 0;
  } else {
    // Visits each entry at most once, starting at index and wrapping: with three entries and index
    // 2 the order is 2, 0, 1. A visit that chooses an action breaks out without moving index; the
    // action's case moves it on.
    for (int32_t visits = 0; visits < static_cast<int32_t>(entries_.size()) && action == kIdle; ++visits) {
      if (index >= static_cast<int32_t>(entries_.size())) index = 0;
      const auto entry = entries_[index];
      name = entry->Name;
      host = entry->Host;
      text = entry->DisplayText;
      endpoint = EndpointText(*entry);
      const std::string settingsEndpoint = entry->Settings ? entry->Settings->Endpoint() : std::string();

      if (name.empty() || host.empty() || text.empty()) {
        log_.Trace(kCategory, "{0}: incomplete entry {1} ({2}, {3})", index, settingsEndpoint, entry->State,
                   entry->NextAttempt);
        entry->State = 0;
        entry->NextAttempt = start;
        attemptedCount_.fetch_add(1);
        ++index;
        continue;
      }
      // An interval of 0 turns the check off. With NextAttempt 1000 and an interval of 60000 the
      // entry is due from 61000 on, and having become state 1 it is handled as such in this same
      // visit.
      if (entry->State == 0) {
        const int32_t interval = GetCheckInterval();
        if (interval != 0 && !entry->Connected && !entry->SessionSeen && !HasSession(*entry) &&
            Elapsed(start, Later(entry->NextAttempt, interval)) >= 0) {
          log_.Trace(kCategory, "{0}: {1} due for its check ({2}, {3}, {4})", index, text, start, entry->NextAttempt,
                     interval);
          entry->State = 1;
        }
      }
      if (entry->State == -1) {
        if (restartInProgress_.load()) {
          // The new state 2 is picked up by the held branch further down in this visit, which
          // moves on to the next entry.
          entry->State = 2;
          log_.Trace(kCategory, "{0}: {1} held during the restart", index, settingsEndpoint);
          attemptedCount_.fetch_add(1);
          SignalProgress();
          Lower(wait, times_.HeldWait);
        } else if (Elapsed(start, entry->NextAttempt) >= 0) {
          action = kRearm;
          chosen = entry;
          log_.Trace(kCategory, "{0}: {1} failed and due again", index, settingsEndpoint);
          break;
        } else {
          log_.Trace(kCategory, "{0}: {1} failed, due in {2} ms", index, settingsEndpoint,
                     Elapsed(entry->NextAttempt, start));
          // Positive here, since the due case was taken above: NextAttempt 46000 at a start of
          // 1000 bounds the idle wait to 45000 ms.
          Lower(wait, Elapsed(entry->NextAttempt, start));
        }
      }
      if (entry->State == 1) {
        int32_t other = -1;
        // The answer decides the entry's fate: 3 ends its own session as a duplicate, 2 leaves it
        // to the entry in other, 1 waits for a busy one, and anything else lets it go on towards
        // an attempt.
        const int32_t found = FindEntry(*entry, index, other);
        if (found == 3) {
          action = kEndDuplicate;
          chosen = entry;
          entry->State = restartInProgress_.load() ? 2 : 0;
          entry->NextAttempt = start;
          log_.Trace(kCategory, "{0}: {1} duplicates an earlier connected entry", index, settingsEndpoint);
          break;
        }
        if (found == 2) {
          log_.Trace(kCategory, "{0}: {1} is served by entry {2}", index, settingsEndpoint, other);
          entry->State = restartInProgress_.load() ? 2 : 0;
          entry->NextAttempt = start;
          // The report carries the texts of the entry that does the serving; without a known one,
          // other is still -1 and the entry's own settings are used.
          const auto source = other >= 0 ? entries_[other]->Settings : entry->Settings;
          std::optional<std::string> a, b;
          if (source) {
            a = source->Text201A();
            b = source->Text201B();
          }
          ReportAttempt(4, text, endpoint, entry->Settings, a, b, 0, std::nullopt, std::nullopt);
          attemptedCount_.fetch_add(1);
          SignalProgress();
          ++index;
          continue;
        }
        if (found == 1) {
          log_.Trace(kCategory, "{0}: {1} waits for a busy duplicate", index, settingsEndpoint);
          // The state stays 1, so the entry is examined again after this wait at the latest.
          Lower(wait, times_.BusyWait);
          ++index;
          continue;
        }
        if (ShouldSkip(*entry, index)) {
          log_.Trace(kCategory, "{0}: {1} skipped during the restart", index, settingsEndpoint);
          entry->State = 0;
          attemptedCount_.fetch_add(1);
          SignalProgress();
          ++index;
          continue;
        }
        // A restart overrides the due time but not the first condition: an entry with a session
        // that is not marked connected waits in either case.
        const bool notDue = (HasSession(*entry) && !entry->Connected) ||
                            (Elapsed(start, entry->NextAttempt) < 0 && !restartInProgress_.load());
        if (notDue) {
          log_.Trace(kCategory, "{0}: {1} due in {2} ms", index, settingsEndpoint, Elapsed(entry->NextAttempt, start));
          // An entry held back by its session can be past its time. Only a positive remainder may
          // bound the wait, because a zero would make the worker spin.
          if (Elapsed(entry->NextAttempt, start) > 0) Lower(wait, Elapsed(entry->NextAttempt, start));
        } else if (entry->Connected) {
          action = kViaPeer;
          chosen = entry;
          entry->State = restartInProgress_.load() ? 2 : 0;
          entry->NextAttempt = start;
          log_.Trace(kCategory, "{0}: {1} connects through its peer", index, settingsEndpoint);
          break;
        } else {
          action = kConnect;
          chosen = entry;
          // Set before the lock is released, so that a later pass does not start the same attempt
          // again; a failure reported later puts the state to -1.
          entry->State = 0;
          entry->NextAttempt = start;
          log_.Trace(kCategory, "{0}: {1} connects", index, settingsEndpoint);
          break;
        }
      } else if (entry->State == 2) {
        log_.Trace(kCategory, "{0}: {1} held ({2}, {3})", index, settingsEndpoint, entry->State, entry->NextAttempt);
        Lower(wait, times_.HeldWait);
        ++index;
        continue;
      }
      log_.Trace(kCategory, "{0}: {1} state {2}, connected {3}, session {4}, next {5} ({6})", index,
                 settingsEndpoint, entry->State, entry->Connected, entry->SessionId.ToString(), entry->NextAttempt,
                 Elapsed(start, entry->NextAttempt));
      ++index;
      if (restartInProgress_.load()) {
        log_.Trace(kCategory, "attempted {0}, started {1}, finished {2}", attemptedCount_.load(),
                   startedCount_.load(), finishedCount_.load());
      }
    }
  }
  // The action can take long or call back into the manager, so it runs without the lock.
  guard.Release();
  // A worker replaced while it held the lock leaves the action to its successor.
  if (StopRequested(*worker)) return false;

  switch (action) {
    case kEndDuplicate: {
      log_.Trace(kCategory, "{0}: ending the duplicate session of {1} ({2})", index, text, endpoint);
      foundation::Guid id;
      {
        // The session id is read under the lock again, but the session is closed outside it.
        ReentrantLockGuard entryGuard(lock_, true);
        id = chosen->SessionId;
      }
      environment_->CloseSession(id, 0);
      ++index;
      break;
    }
    case kRearm:
      log_.Trace(kCategory, "{0}: re-arming {1}", index, text);
      // Re-arming and connecting are separate actions, so a failed entry needs at least two passes
      // to be attempted, and the other entries get their turn in between.
      OnAttemptResult(chosen, name, host, text);
      ++index;
      break;
    case kConnect:
      log_.Trace(kCategory, "{0}: connecting {1} ({2})", index, text, host);
      StartAttempt(chosen, name, host, text);
      ++index;
      break;
    case kViaPeer: {
      log_.Trace(kCategory, "{0}: connecting {1} through its peer ({2})", index, text, host);
      const int32_t result = StartViaPeer(chosen, name, host, text);
      if (result < 0) {
        log_.Trace(kCategory, "{0}: {1} through its peer failed: {2:X8}", index, text, result);
        ReentrantLockGuard entryGuard(lock_, true);
        // Undoes the state set when the action was chosen, so the entry is tried again;
        // NextAttempt was the pass's start, which makes the gap count from there.
        chosen->State = 1;
        chosen->NextAttempt = Later(chosen->NextAttempt, times_.PeerRetryGap);
      }
      ++index;
      break;
    }
    default: {
      log_.Trace(kCategory, "{0}: idle for {1} ms", index, wait);
      SetStatus(0, "idle");
      // The result is a position in this list, so the 3 tested below and the order of kWoken must
      // change along with it.
      const int32_t woken = signals_.WaitAny(
          {ManagerSignals::kStop, ManagerSignals::kRestart, ManagerSignals::kChange, ManagerSignals::kReload},
          std::chrono::milliseconds(wait), &worker->stop);
      if (woken == 3) {
        log_.Trace(kCategory, "woken to reload");
        // The next pass looks for this signal before it loads anything, so it is raised again
        // after the wait.
        signals_.Set(ManagerSignals::kReload);
      } else if (woken == ManagerSignals::kTimedOut) {
        log_.Trace(kCategory, "idle wait over");
      } else {
        static constexpr const char* kWoken[] = {"stopped", "restarted", "changed"};
        if (woken >= 0 && woken < 3) {
          log_.Trace(kCategory, "woken: {0}", kWoken[woken]);
        } else {
          log_.Trace(kCategory, "woken with {0}", woken);
        }
      }
      // After an idle wait the search starts from the first entry, whereas after an action it goes
      // on with the following one.
      index = 0;
      break;
    }
  }
  PublishConnectionInfo();
  log_.Trace(kCategory, "pass over at {0}", index);
  return true;
}

}  // namespace tarvex::server
