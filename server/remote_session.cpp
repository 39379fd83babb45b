/*
 * Runs the host side of a peer's session from start to close and reports its course to the current
 * session provider. Construction ties the session to the dispatcher and row registry of
 * SessionStatus; the start copies the peer's details and, for an entry with its own profile, sets
 * the properties that the settings and status rows read. Later activity changes the atomic flags,
 * and these decide at the close whether a reconnect is reported. Both ways of ending meet in
 * OnClosed, which takes effect once. The mutex is not recursive, so no locked getter may be called
 * while it is held.
 */
#include "server/remote_session.h"

#include <chrono>

#include "messaging/server/row_request_handler.h"
#include "server/peer_calls.h"
#include "server/server_log.h"
#include "server/session_config.h"
#include "server/session_provider.h"
#include "server/session_status.h"
#include "settings/settings_controller.h"
#include "settings/settings_row_provider.h"
#include "settings/status_row_provider.h"

namespace tarvex::server {

namespace {

constexpr uint16_t kRowGroup = 1;
constexpr uint16_t kCallGroup = 2;
// The session mode that a session of an entry with its own profile reads (the status rows show it).
constexpr std::string_view kProfileSessionMode = "5";

// The system clock's own resolution differs between platforms; the cast cuts it to whole
// microseconds before the conversion.
foundation::TimeValue Now() {
  return foundation::TimeValue::FromSystemTime(
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

// The pointer form of any_cast gives null for another type instead of throwing, so a value that is
// not a text reads as empty.
std::string AnyText(const std::any& value) {
  if (const auto* text = std::any_cast<std::string>(&value)) return *text;
  return {};
}

}  // namespace

RemoteSession::RemoteSession()
    : log_(ServerLog::Component(), std::string("RemoteSession")), sessionId_(foundation::Guid::NewRandom()) {
  log_.Info("session {0} has id {1}", SessionNumber(), sessionId_.ToString());
  auto& status = SessionStatus::Instance();
  RegisterHandler(kCallGroup, status.Dispatcher());
  RegisterHandler(kRowGroup, std::make_shared<messaging::RowRequestHandler>(status.Registry()));
}

RemoteSession::~RemoteSession() = default;

std::shared_ptr<RemoteSession> RemoteSession::Create() { return std::make_shared<RemoteSession>(); }

void RemoteSession::SetDetailsSource(DetailsSource source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
}

foundation::Guid RemoteSession::SessionId() const {
  std::lock_guard lock(mutex_);
  return sessionId_;
}

void RemoteSession::SetSessionId(const foundation::Guid& id) {
  std::lock_guard lock(mutex_);
  sessionId_ = id;
}

// Each getter returns a copy made under the lock, so a later capture cannot change the text a
// caller is reading.
#define TARVEX_LOCKED_GETTER(type, name, field) \
  type RemoteSession::name() const {            \
    std::lock_guard lock(mutex_);               \
    return field;                               \
  }
TARVEX_LOCKED_GETTER(std::string, PeerName, peerName_)
TARVEX_LOCKED_GETTER(std::string, PeerText, peerText_)
TARVEX_LOCKED_GETTER(std::string, DetailText1, detailText1_)
TARVEX_LOCKED_GETTER(std::string, DetailText2, detailText2_)
TARVEX_LOCKED_GETTER(std::string, Endpoint, endpoint_)
TARVEX_LOCKED_GETTER(std::string, Scheme, scheme_)
TARVEX_LOCKED_GETTER(std::string, ClientText, clientText_)
TARVEX_LOCKED_GETTER(std::any, DetailRef1, detailRef1_)
TARVEX_LOCKED_GETTER(std::optional<foundation::ValueRecord>, DetailRef2, detailRef2_)
TARVEX_LOCKED_GETTER(foundation::TimeValue, CaptureTime, captureTime_)
#undef TARVEX_LOCKED_GETTER

void RemoteSession::CaptureDetails() {
  // The source is copied out and called without the lock: it is a caller's function, and one that
  // used a getter of this session would otherwise block on the mutex.
  DetailsSource source;
  {
    std::lock_guard lock(mutex_);
    source = source_;
  }
  // A connection without protocol information leaves every detail empty rather than failing the session.
  std::optional<PeerDetails> details = source ? source() : std::nullopt;
  // The secondary name is used only when there is no record at all; a record with an empty peer
  // name stays as it is.
  if (!details) {
    details.emplace();
    if (Connection()) details->PeerName = Connection()->SecondaryName().value_or(std::string());
  }
  // The name is kept outside the locked block because the entry lookup and the property calls
  // below run without the mutex.
  std::string peerName;
  {
    std::lock_guard lock(mutex_);
    captureTime_ = Now();
    detailRef1_ = details->Value4;
    detailRef2_ = details->Tables;
    peerText_ = details->FirstText;
    detailText1_ = details->Value1;
    endpoint_ = details->Endpoint;
    scheme_ = details->Scheme;
    detailFlag_ = details->Flag;
    peerName_ = details->PeerName;
    detailText2_ = details->Value3;
    peerName = peerName_;
  }
  const auto bar = peerName.find('|');
  // The text before the first bar is the entry's id: "entry-1|a" looks up "entry-1". A name
  // without a bar belongs to no entry and leaves the properties alone.
  if (bar != std::string::npos) {
    auto entry = settings::SettingsController::Instance()->HostEntries()->FindById(peerName.substr(0, bar));
    if (entry) {
      const std::string profile = entry->Source();
      if (SessionConfig::NamesOwnProfile(profile)) {
        log_.Info("session {0} serves profile {1}", SessionNumber(), profile);
        SetProperty(std::string(settings::SettingsRowProvider::kProfileKey), profile);
        SetProperty(std::string(settings::StatusRowProvider::kSessionModeProperty), std::string(kProfileSessionMode));
      }
    }
  }
  // Tells OnClosed that the details are there, so that it neither captures them again nor reports
  // a session that never started.
  capturedFlag_.store(1);
}

void RemoteSession::Reject() {
  // Removed before the close, so that a broadcast begun from now on no longer finds a session that
  // is shutting down.
  PeerCalls::Instance().Remove(this);
  Close(kRejectCause);
}

void RemoteSession::SetClientText(std::string text) {
  // Traced before the lock is taken, because SessionId locks the same mutex.
  log_.Trace(ServerLog::kStatus, "session {0} client text {1}", SessionId().ToString(), text);
  std::lock_guard lock(mutex_);
  clientText_ = std::move(text);
}

void RemoteSession::SetProfileAttributes(const std::string& profile, const foundation::Guid& identityId,
                                         const std::string& identityNumber) {
  log_.Trace(ServerLog::kServer, "session {0} serves profile {1} as {2}", SessionNumber(), profile,
             identityId.ToString());
  SetProperty(std::string(settings::SettingsRowProvider::kProfileKey), profile);
  // Stored as text because Attribute returns only values that are strings.
  SetProperty(std::string(kIdentityIdKey), identityId.ToString());
  SetProperty(std::string(kIdentityNumberKey), identityNumber);
  SetProperty(std::string(settings::StatusRowProvider::kSessionModeProperty), std::string(kProfileSessionMode));
}

std::optional<std::string> RemoteSession::Attribute(std::string_view key) const {
  std::any value;
  if (!TryGetProperty(key, value)) return std::nullopt;
  if (const auto* text = std::any_cast<std::string>(&value)) return *text;
  return std::nullopt;
}

// Differs from Attribute for a value that is present but not a text: this gives an empty name,
// Attribute gives none.
std::optional<std::string> RemoteSession::ProfileName() const {
  std::any value;
  if (!TryGetProperty(settings::SettingsRowProvider::kProfileKey, value)) return std::nullopt;
  return AnyText(value);
}

void RemoteSession::MarkActive() {
  log_.Trace(ServerLog::kServer, "session {0} active ({1}, {2}, profile {3})", SessionId().ToString(), DetailText2(),
             DetailText1(), ProfileName().value_or("(none)"));
  active_ = true;
  updated_ = true;
  activityCount_ = 0;
  // The flags are set before the report, so a provider that asks the session sees the new state.
  // The last argument tells the reports apart: 2 for a close before the capture, 3 here, 4 from
  // UpdateState.
  if (auto* provider = SessionStatus::CurrentProvider()) provider->SessionResult(this, active_.load(), 0, false, 3);
}

void RemoteSession::UpdateState(bool active, int32_t value, int32_t state) {
  log_.Trace(ServerLog::kServer, "session {0} state: active {1}, value {2}, state {3} ({4}, {5}, profile {6})",
             SessionId().ToString(), active, value, state, DetailText2(), DetailText1(),
             ProfileName().value_or("(none)"));
  // Activity is only ever switched on: after MarkActive, UpdateState(false, 5, 1) leaves active_
  // true, and the provider is told true with value 5.
  if (active) {
    activityCount_ = 0;
    active_ = true;
  }
  stateValue_ = state;
  updated_ = true;
  if (auto* provider = SessionStatus::CurrentProvider()) provider->SessionResult(this, active_.load(), value, false, 4);
}

void RemoteSession::NotifyStarted() {
  if (auto* provider = SessionStatus::CurrentProvider()) provider->SessionStarted(this);
}

void RemoteSession::OnClosed(int32_t reason) {
  log_.Trace(ServerLog::kClose, "session {0} closed with {1}", SessionId().ToString(), reason);
  // The exchange returns the old value, so exactly one caller sees 0 and goes on; a second close
  // is traced and then dropped.
  if (closedFlag_.exchange(1) != 0) return;
  auto* provider = SessionStatus::CurrentProvider();
  // Still 0 when the session ends before its start captured anything. The details are read now, so
  // the provider can tell which peer failed, and the close reason goes out as the result.
  if (capturedFlag_.exchange(1) == 0) {
    CaptureDetails();
    if (provider) provider->SessionResult(this, false, reason, false, 2);
  }
  // False only for a session that was updated but never became active, such as one that got
  // UpdateState(false, ...) alone. An active session and one that never reported both give true.
  const bool reconnect = active_ ? true : !updated_;
  if (provider && provider->SessionEnded(this, reconnect, 0)) {
    log_.Trace(ServerLog::kServer, "session {0} ended: reconnect {1}, active {2}, updated {3}, sent {4}, handled {5}",
               SessionId().ToString(), true, active_.load(), updated_.load(), SentCount(), RequestsHandled());
  }
}

void RemoteSession::OnStart() {
  // Captured before the base class starts, so the names and profile properties are in place by
  // then.
  CaptureDetails();
  MessageServer::OnStart();
}

void RemoteSession::OnDetaching() {
  log_.Trace(ServerLog::kServer, "session {0} stopping", SessionNumber());
  MessageServer::OnDetaching();
}

// A close and the end of the connection may both arrive, in either order; the code or reason of
// the first is the one reported.
void RemoteSession::OnClosing(int32_t code) { OnClosed(code); }

void RemoteSession::OnConnectionEnded(int32_t reason) { OnClosed(reason); }

}  // namespace tarvex::server
