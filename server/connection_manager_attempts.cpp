// One connection attempt of the connection manager and the handlers that fold its outcome back into the
// entry, its settings and the manager's status.
#include <algorithm>
#include <any>
#include <cstdio>

#include "foundation/common/ascii_case.h"
#include "foundation/common/time_value.h"
#include "foundation/errors/exception_base.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "netclient/connection/certificate_failure_record.h"
#include "server/connection_manager.h"
#include "server/remote_session.h"
#include "server/server_log.h"

namespace tarvex::server {

using foundation::ReentrantLockGuard;

namespace {

constexpr auto kCategory = ServerLog::kServer;
constexpr const char* kSeparator = " - ";

// An all-zero SessionId means that the entry has no session; ScheduleEntries writes that value
// back when the session ends.
bool HasSession(const SessionConfig& entry) { return entry.SessionId != foundation::Guid{}; }

// Rethrowing is the only way to see the type behind an exception_ptr. An ExceptionBase gives its
// own HResult; a null pointer or a foreign exception becomes kFailed.
int32_t ResultOf(const std::exception_ptr& error) {
  if (!error) return ConnectionManager::kFailed;
  try {
    std::rethrow_exception(error);
  } catch (const foundation::ExceptionBase& e) {
    return e.HResult();
  } catch (...) {
  }
  return ConnectionManager::kFailed;
}

// The pointer form of any_cast returns null on a type mismatch instead of throwing, so an empty
// any or one holding another type, even a const char*, gives an empty text.
std::string AnyText(const std::any& value) {
  if (const auto* text = std::any_cast<std::string>(&value)) return *text;
  return {};
}

}  // namespace

// Runs one direct attempt and blocks until an outcome handler sets kAttemptDone. A return of 0
// says only that an outcome arrived, whether failure or session: the handler has already written
// it into the entry. kAttemptTimedOut is returned when the wait ended in another way.
int32_t ConnectionManager::StartAttempt(const std::shared_ptr<SessionConfig>& entry, const std::string&,
                                        const std::string&, const std::string& displayText) {
  std::string endpoint;
  std::shared_ptr<settings::HostSettings> settings;
  bool ownProfile = false;
  {
    // Copies what the status text needs, so that SetStatus runs after the lock is released.
    ReentrantLockGuard guard(lock_, true);
    endpoint = EndpointText(*entry);
    settings = entry->Settings;
    ownProfile = SessionConfig::NamesOwnProfile(entry->ProfileName);
  }
  log_.Trace(kCategory, "attempt {0} ({1})", endpoint, displayText);
  SetStatus(3, displayText + kSeparator + endpoint);
  std::optional<foundation::ValueRecord> record;
  {
    ReentrantLockGuard guard(lock_, true);
    // Must be set before Connect: OnAttemptFailed charges the failure to this entry and
    // OnSessionState stores the session id in it, and either may run on another thread before
    // Connect returns.
    currentEntry_ = entry;
    const int32_t hub = environment_->HubState();
    if (entry->Value6 != 1 && (hub == 1 || hub == 2 || hub == 3)) {
      log_.Trace(kCategory, "{0} takes the second connection form", entry->Name);
      entry->Value6 = 1;
      // The twin setters: an attempt's own writes must not send a reload back into the manager mid-attempt.
      if (settings) settings->SetValue6Alt(1);
    }
    // Starts the attempt with Value207 at 0, which also clears a 1 left by OnSessionClosed; a 3 is
    // kept.
    if ((ownProfile || environment_->OwnProfileFollowsOptions()) && entry->Value207 != 3) {
      entry->Value207 = 0;
      if (settings) settings->SetValue207Alt(0);
    }
    if (settings) record = settings->TablesRecord();
  }
  // Reset comes before Connect. Done later, it could erase an outcome that arrived during the
  // call, and the wait would run its full limit; left out, the signal of an earlier attempt would
  // end this wait at once.
  signals_.Reset(ManagerSignals::kAttemptDone);
  {
    // The mark covers the Connect call alone and is gone before the long wait. lock_ is not held
    // here, so handlers on other threads can get in.
    OwnWrite own;
    environment_->Connect(*entry, record);
  }
  startedCount_.fetch_add(1);
  // Besides the three signals and the time limit, the stop token of the worker on this thread can
  // end the wait, so a replaced worker does not sit out the whole limit.
  const int32_t result =
      signals_.WaitAny({ManagerSignals::kStop, ManagerSignals::kRestart, ManagerSignals::kAttemptDone},
                       std::chrono::milliseconds(times_.DirectAttemptLimit), CurrentStopToken());
  {
    // Runs for every result of the wait, before the paths part.
    OwnWrite own;
    environment_->AttemptSettled();
  }
  // 2 is the position of kAttemptDone in the list above. A stop, a restart and the time limit all
  // continue below and are reported with the timeout code.
  if (result == 2) return 0;
  ReentrantLockGuard guard(lock_, true);
  // A handler may have cleared or replaced the current entry meanwhile, so only this attempt's own
  // entry is detached. A failure that arrives afterwards finds no current entry and changes only
  // counters and signals.
  if (currentEntry_ == entry) currentEntry_.reset();
  ReportAttempt(4, displayText, endpoint, settings, std::nullopt, std::nullopt, kAttemptTimedOut, std::nullopt,
                std::nullopt);
  SignalProgress();
  return kAttemptTimedOut;
}

// Unlike StartAttempt, this one gets its result straight from the call, which is given
// PeerAttemptLimit, and never sets currentEntry_; the outcome handlers therefore cannot tie a
// failure to this entry.
int32_t ConnectionManager::StartViaPeer(const std::shared_ptr<SessionConfig>& entry, const std::string& name,
                                        const std::string&, const std::string& displayText) {
  std::string endpoint;
  {
    ReentrantLockGuard guard(lock_, true);
    endpoint = EndpointText(*entry);
    log_.Trace(kCategory, "attempt through a peer {0} ({1}, {2})", endpoint, displayText, entry->ProfileName);
  }
  SetStatus(5, displayText + kSeparator + endpoint);
  const auto attempt =
      environment_->ConnectViaPeer(*entry, name, std::chrono::milliseconds(times_.PeerAttemptLimit));
  if (attempt.Refused) {
    log_.InfoCategory(kCategory, "no attempt through the peer for {0} ({1}): {2:X8}", displayText, endpoint,
                      attempt.Result);
    // A refused attempt leaves the entry due (state 1). NextAttempt is not moved here, so the
    // pause before the next try is up to the caller that gets the result.
    ReentrantLockGuard guard(lock_, true);
    entry->State = 1;
  }
  return attempt.Result;
}

// Opens no connection: it marks the entry as due (state 1) and publishes that. Name and host are
// not used.
int32_t ConnectionManager::OnAttemptResult(const std::shared_ptr<SessionConfig>& entry, const std::string&,
                                           const std::string&, const std::string& displayText) {
  std::string endpoint;
  std::shared_ptr<settings::HostSettings> settings;
  {
    ReentrantLockGuard guard(lock_, true);
    endpoint = EndpointText(*entry);
    settings = entry->Settings;
  }
  log_.Trace(kCategory, "due again: {0} ({1}, {2})", settings ? settings->Endpoint() : "no settings", endpoint,
             displayText);
  SetStatus(1, displayText + kSeparator + endpoint);
  ReentrantLockGuard guard(lock_, true);
  entry->State = 1;
  // The empty strings clear Text201A and Text201B, whereas nullopt leaves Text203 and Text2 as
  // they are. Code 1 lets an earlier result stand.
  ReportAttempt(2, displayText, endpoint, settings, std::string(), std::string(), 1, std::nullopt, std::nullopt);
  return 0;
}

// The failed entry is whatever currentEntry_ holds; the source is only logged. Without a current
// entry the counters and signals still move, so a waiting StartAttempt is released either way.
void ConnectionManager::OnAttemptFailed(const std::any& source, const std::exception_ptr& error) {
  {
    ReentrantLockGuard guard(lock_, true);
    log_.Trace(kCategory, "attempt {0} failed [{1}]", AnyText(source),
               currentEntry_ ? currentEntry_->DisplayText : std::string());
    // Taking the entry and clearing the member under one lock keeps a second failure report from
    // counting against the same entry again.
    auto entry = std::move(currentEntry_);
    currentEntry_.reset();
    if (!entry) {
      log_.InfoCategory(kCategory, "a failure of {0} with no attempt running", AnyText(source));
    } else {
      // During a restart the entry is held in state 2 instead of being marked as failed with -1.
      entry->State = restartInProgress_.load() ? 2 : -1;
      // Counted before the delay is computed, so the first failure asks for the delay of attempt
      // 1. OnSessionStarted sets the count back to 0.
      entry->AttemptCount += 1;
      // The failure's own code does not choose the delay: every failure here backs off alike.
      entry->NextAttempt =
          Later(Now(), ComputeRetryDelay(static_cast<int32_t>(0xC004C001u), entry->AttemptCount, times_.Retry));
      const auto settings = entry->Settings;
      ReportAttempt(4, entry->DisplayText, EndpointText(*entry), settings, std::nullopt,
                    settings ? std::optional<std::string>(settings->InstanceId()) : std::nullopt, ResultOf(error),
                    std::nullopt, std::nullopt);
      if (settings) MergeTablesRecord(*settings, netclient::CertificateFailureRecord::FromError(error));
    }
    signals_.Set(ManagerSignals::kChange);
  }
  // A failure counts as attempted and finished at once. An attempt that yields a session counts as
  // finished in OnSessionStarted, and as attempted only when ScheduleEntries handles the session's
  // end.
  attemptedCount_.fetch_add(1);
  finishedCount_.fetch_add(1);
  log_.Trace(kCategory, "attempted {0}, started {1}, finished {2}", attemptedCount_.load(), startedCount_.load(),
             finishedCount_.load());
  SignalProgress();
  // Set last, so that StartAttempt wakes to an entry, settings and counters that are already up to
  // date.
  signals_.Set(ManagerSignals::kAttemptDone);
}

// Finds the entry by peer name rather than through currentEntry_, which stays set until
// OnSessionState takes the session id or StartAttempt gives up.
int32_t ConnectionManager::OnSessionStarted(RemoteSession* session) {
  if (!session) return 0;
  log_.Trace(kCategory, "session started: {0}", session->PeerName());
  {
    ReentrantLockGuard guard(lock_, true);
    auto entry = FindByPeerName(session->PeerName());
    if (entry) {
      const auto settings = entry->Settings;
      // DetailText2 goes to Text201A and DetailText1 to Text201B, where the latter also appears as
      // the key in the status. The normalized endpoint lands in Text203, which OnSessionClosed
      // later tests for being empty.
      ReportAttempt(4, entry->DisplayText, EndpointText(*entry), settings, session->DetailText2(),
                    session->DetailText1(), 0, NormalizeText(session->Endpoint()), AnyText(session->DetailRef1()));
      entry->AttemptCount = 0;
      // State 0 together with the result 0 just reported makes FindEntry treat the entry as in use
      // even before it has a session id.
      entry->State = restartInProgress_.load() ? 2 : 0;
      entry->NextAttempt = Now();
      if (settings) MergeTablesRecord(*settings, session->DetailRef2());
      // The session of an entry with its own profile serves that profile's settings to the peer.
      if (SessionConfig::NamesOwnProfile(entry->ProfileName)) {
        session->SetProfileAttributes(entry->ProfileName, entry->IdentityId, entry->IdentityNumber);
      }
    }
  }
  // Reached also when no entry has this peer name, so the attempt's wait ends in that case too.
  finishedCount_.fetch_add(1);
  log_.Trace(kCategory, "attempted {0}, started {1}, finished {2}", attemptedCount_.load(), startedCount_.load(),
             finishedCount_.load());
  SignalProgress();
  signals_.Set(ManagerSignals::kAttemptDone);
  return 0;
}

// The caller must hold lock_, as this walks entries_. The comparison is exact, and among entries
// of the same name the first one wins.
std::shared_ptr<SessionConfig> ConnectionManager::FindByPeerName(const std::string& name) const {
  for (const auto& entry : entries_) {
    if (entry->Name == name) return entry;
  }
  return nullptr;
}

void ConnectionManager::OnSessionState(RemoteSession* session, bool connected, int32_t code, bool takeSessionId,
                                       int32_t reason) {
  bool publish = true;
  {
    ReentrantLockGuard guard(lock_, true);
    const std::string name = session ? session->PeerName() : std::string();
    log_.Trace(kCategory, "session state of {0}: connected {1}, code {2:X8}, reason {3}",
               name.empty() ? "(none)" : name, connected, code, reason);
    if (!name.empty() && name.find('|') != std::string::npos) {
      log_.Trace(kCategory, "a session of a peer group; not an entry of ours");
      publish = false;
    } else if (!name.empty()) {
      // The id goes to the entry under attempt without comparing names. Clearing currentEntry_
      // then closes the attempt, so a later failure report cannot be charged to it.
      if (takeSessionId && currentEntry_) {
        currentEntry_->SessionId = session->SessionId();
        currentEntry_.reset();
      }
      const std::string endpoint = NormalizeText(session->Endpoint());
      for (const auto& entry : entries_) {
        // Endpoint and name must both match exactly, and every matching entry is updated, not just
        // the first.
        if (!entry->Settings || entry->Settings->Endpoint() != endpoint || entry->Name != name) continue;
        log_.Trace(kCategory, "{0} ({1}) at {2}: connected {3}", name, entry->DisplayText, endpoint, connected);
        entry->SessionSeen = true;
        entry->Connected = connected;
        entry->Settings->SetFlag209(true);
        entry->Settings->SetFlag208(connected);
        // A negative code is logged but not stored, so the last result in the settings stays.
        if (code >= 0) entry->Settings->SetValue206(code);
      }
    }
  }
  // Done after the lock is released. A call without a session still publishes; only a peer group's
  // session is left out.
  if (publish) {
    PublishConnectionInfo();
    ComputeOverallState();
    signals_.Set(ManagerSignals::kChange);
  }
}

void ConnectionManager::OnSessionClosed(RemoteSession* session) {
  ReentrantLockGuard guard(lock_, true);
  const std::string name = session ? session->PeerName() : std::string();
  log_.Trace(kCategory, "session closed: {0}", name);
  if (name.empty()) return;
  const std::string endpoint = NormalizeText(session->Endpoint());
  for (const auto& entry : entries_) {
    if (!entry->Settings) continue;
    // ASCII case is ignored here, while OnSessionState and ScheduleEntries compare exactly.
    if (!foundation::EqualsIgnoringAsciiCase(entry->Settings->Endpoint(), endpoint) ||
        !foundation::EqualsIgnoringAsciiCase(entry->Name, name)) {
      continue;
    }
    int32_t value = entry->Settings->Value207();
    const std::string status = entry->Settings->Text203();
    log_.Trace(kCategory, "{0}: state {1} ({2})", name, value, entry->Settings->Text2());
    // 4 is final here. Otherwise a stored Text203 moves the value to 1 in entry and settings
    // alike: 0 with a text becomes 1, 0 without one stays 0.
    if (value != 4) {
      if (!status.empty()) {
        entry->Value207 = 1;
        entry->Settings->SetValue207Alt(1);
        value = 1;
      } else {
        log_.Trace(kCategory, "{0}: no status text ({1})", name, entry->Settings->Text2());
      }
    }
    log_.Trace(kCategory, "{0}: state now {1}", name, value);
  }
}

// Returns true when at least one entry matched the session, even if none was scheduled again.
// Without a peer name it returns early and publishes nothing.
bool ConnectionManager::ScheduleEntries(RemoteSession* session, bool reconnect, int32_t delay) {
  bool result = false;
  {
    ReentrantLockGuard guard(lock_, true);
    const std::string name = session ? session->PeerName() : std::string();
    log_.Trace(kCategory, "session ended: {0}", name);
    if (name.empty()) return false;
    const std::string endpoint = NormalizeText(session->Endpoint());
    const foundation::Guid sessionId = session->SessionId();
    bool wake = false;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const auto& entry = entries_[i];
      if (entry->Settings && entry->Settings->Endpoint() == endpoint && entry->Name == name) {
        log_.Trace(kCategory, "{0} ended (connected {1})", entry->DisplayText, entry->Connected);
        entry->SessionSeen = false;
        entry->Connected = false;
        entry->Settings->SetFlag209(false);
        entry->Settings->SetFlag208(false);
        entry->Value215 = entry->Settings->Value215();
        bool again = reconnect;
        int32_t pause = delay;
        // This result overrides the caller: the entry is retried even with reconnect false, but
        // not before ReconnectFloor has passed.
        if (entry->Settings->Value206() == kSessionEndedForGood) {
          pause = std::max(pause, times_.ReconnectFloor);
          again = true;
        }
        // While a restart runs, the session is only marked as gone; state and next attempt stay
        // untouched.
        if (again && !restartInProgress_.load()) {
          log_.Trace(kCategory, "reconnecting {0} ({1}) in {2} ms", entry->DisplayText, i, pause);
          entry->State = 1;
          // With the default times, a delay of 2000 becomes 10000, and a session ended for good
          // waits at least 900000.
          entry->NextAttempt = Later(Now(), std::max(pause, times_.MinimumGap));
          entry->SessionId = foundation::Guid{};
          const std::string own = entry->Settings->Endpoint();
          for (size_t j = 0; j < entries_.size(); ++j) {
            const auto& other = entries_[j];
            if (j == i || !other->Settings) continue;
            const std::string theirs = other->Settings->Endpoint();
            // Other entries for the same endpoint, or with none, that sit in state 0 without a
            // session become due as well. Their NextAttempt is not changed.
            if ((theirs == own || theirs.empty()) && other->State == 0 && !other->SessionSeen) {
              log_.Trace(kCategory, "re-arming {0}", other->DisplayText);
              other->State = 1;
            }
          }
          wake = true;
        }
        attemptedCount_.fetch_add(1);
        if (wake) signals_.Set(ManagerSignals::kReload);
        SignalProgress();
        result = true;
      }
      // Applies to every entry, whatever its name or endpoint, so no entry keeps the id of a
      // session that has ended.
      if (entry->SessionId == sessionId) entry->SessionId = foundation::Guid{};
    }
  }
  PublishConnectionInfo();
  return result;
}

// Looks for an earlier entry with the same endpoint and IdentityId. 0 means nothing stands in the
// way, 1 a duplicate that is not in use, 2 one in use at index, 3 one in use while the candidate
// itself is connected. index is -1 except with 2. Passing the candidate's own position as count
// keeps it from matching itself.
int32_t ConnectionManager::FindEntry(const SessionConfig& candidate, int32_t count, int32_t& index) {
  index = -1;
  const std::string key = candidate.Settings ? candidate.Settings->Endpoint() : std::string();
  if (key.empty()) {
    log_.Trace(kCategory, "duplicate test without an endpoint");
    return 0;
  }
  if (count < 1) return 0;
  ReentrantLockGuard guard(lock_, true);
  int32_t result = 0;
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(entries_.size()); ++i) {
    const auto& e = *entries_[i];
    if (!e.Settings || e.Settings->Endpoint() != key || !(e.IdentityId == candidate.IdentityId)) continue;
    // Without a connection, state 0 or 2 counts only if there is no session id and the last result
    // is not negative: 0 qualifies, C004C006 does not, being negative as int32_t.
    const bool inUse =
        e.Connected || ((e.State == 0 || e.State == 2) && !HasSession(e) && e.Settings->Value206() >= 0);
    if (inUse) {
      log_.Trace(kCategory, "{0} is served by entry {1}", key, i);
      if (candidate.Connected) return 3;
      index = i;
      return 2;
    }
    // Noted without leaving the loop, because a later entry that is in use must still win with 2
    // or 3.
    if (HasSession(e)) {
      result = 1;
    } else if (candidate.Connected && e.State != 0 && e.State != 2) {
      result = 1;
    }
  }
  return result;
}

// Only a restart skips entries, and only those whose last result is a failure (negative); an entry
// without settings is not skipped.
bool ConnectionManager::ShouldSkip(const SessionConfig& entry, int32_t) {
  return restartInProgress_.load() && entry.Settings && entry.Settings->Value206() < 0;
}

// For the optional texts, nullopt keeps the stored value and an empty string overwrites it.
// Without settings, only the status is published.
void ConnectionManager::ReportAttempt(int32_t kind, const std::string& text, const std::string& endpoint,
                                      const std::shared_ptr<settings::HostSettings>& settings,
                                      const std::optional<std::string>& a, const std::optional<std::string>& b,
                                      int32_t code, const std::optional<std::string>& c,
                                      const std::optional<std::string>& d) {
  log_.Trace(kCategory, "report {0}: {1} {2} {3:X8}", kind, text, endpoint, code);
  int32_t value = code;
  if (settings) {
    log_.Trace(kCategory, "entry {0} {1} last {2:X8} ({3})", settings->Text1(), settings->Endpoint(),
               settings->Value206(), settings->Source());
    if (a) settings->SetText201A(*a);
    if (b) settings->SetText201B(*b);
    if (c) settings->SetText203(*c);
    if (d) settings->SetText2(*d);
    const int32_t old = settings->Value206();
    // Code 1 only marks an attempt as due; it keeps an earlier result in place.
    value = (code == 1 && old != 1) ? old : code;
    settings->SetValue206(value);
    log_.Trace(kCategory, "last result {0:X8} -> {1:X8}", old, value);
    const auto now = foundation::TimeValue::FromSystemTime(
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    settings->SetTime204(now);
    if (value == 0) settings->SetTime205(settings->Time204());
  }
  std::string message = text + " (" + endpoint + ")";
  if (b) message += " key " + *b;
  char number[16];
  // The cast makes a negative result print as its plain bit pattern: -1073430522 gives C004C006.
  // Eight digits and the terminator fit the buffer.
  std::snprintf(number, sizeof(number), "%08X", static_cast<uint32_t>(value));
  message += ": ";
  message += number;
  SetStatus(kind, message);
  ComputeOverallState();
}

void ConnectionManager::MergeTablesRecord(settings::HostSettings& settings,
                                          std::optional<foundation::ValueRecord> record) {
  if (!record) return;
  const auto old = settings.TablesRecord();
  // With nothing stored yet, the record is taken as it comes, including its own Second.
  if (!old) {
    settings.SetTablesRecordAlt(record);
    return;
  }
  // Without certificate data on both sides the two cannot be compared, so only a decision of 2
  // carries over; an old 1 becomes 0.
  if (!old->Item || !record->Item) {
    record->Second = old->Second == 2 ? 2 : 0;
    settings.SetTablesRecordAlt(record);
    return;
  }
  const bool sameCertificate = old->Item->SecondData == record->Item->SecondData &&
                               old->Item->FirstData == record->Item->FirstData;
  if (sameCertificate) {
    // Same certificate and same First: the stored record stays as it is. If only First differs,
    // the new record is stored with the old decision.
    if (old->First == record->First) return;
    record->Second = old->Second;
    settings.SetTablesRecordAlt(record);
    return;
  }
  // Another certificate: an acceptance of the old one must not carry over, or the pin would follow any
  // certificate the endpoint presents. It waits for a new local decision.
  record->Second = 0;
  settings.SetTablesRecordAlt(record);
}

}  // namespace tarvex::server
