/*
 * Keeps one host entry of the settings, reports its changes by number and converts it to and from
 * JSON. Setters compare and store under lock_ and raise Changed after releasing it, unless Load
 * has muted the entry. A new Text1, host or port also makes ResetGroup clear the values that
 * belonged to the old one, so the loading code sets those three before the grouped values. Because
 * the lock is reentrant, Load can hold it while the setters it calls take it again.
 */
#include "settings/host_settings.h"

#include <cctype>
#include <stdexcept>

#include "foundation/shared/reentrant_lock_guard.h"
#include "foundation/config/guid.h"
#include "netclient/common/host_port_text.h"
#include "settings/json_settings_helpers.h"
#include "settings/settings_log.h"
#include "settings/settings_tables.h"

namespace tarvex::settings {

using foundation::ReentrantLockGuard;
using foundation::TimeValue;
using foundation::ValueRecord;
using H = JsonSettingsHelpers;

namespace {

// The time value the constructor gives both times: 1901-01-01.
TimeValue InitialTime() {
  static const TimeValue kInitial = TimeValue::FromDate(1901, 1, 1);
  return kInitial;
}

// The cast to unsigned char is required: std::tolower is undefined for a negative char, which a
// byte of a non-ASCII text can be.
std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

HostSettings::HostSettings()
    : instanceId_(foundation::Guid::NewRandom().ToString()),
      source_(kDefaultText),
      text0_(kDefaultText),
      text1_(kDefaultText),
      text2_(kDefaultText),
      host_(kDefaultText),
      text201A_(kDefaultText),
      text201B_(kDefaultText),
      text203_(kDefaultText),
      time204_(InitialTime()),
      time205_(InitialTime()),
      log_(foundation::LogSource::For(SettingsLog::Component(), this)) {}

// Delegating to the default constructor gives the copy a random instanceId_ of its own and no
// subscribers. Only the other entry's lock is needed, since nobody else can reach the new object
// yet.
HostSettings::HostSettings(const HostSettings& other) : HostSettings() {
  ReentrantLockGuard guard(other.lock_, true);
  source_ = other.source_;
  text0_ = other.text0_;
  text1_ = other.text1_;
  text2_ = other.text2_;
  host_ = other.host_;
  port_ = other.port_.load();
  value6_ = other.value6_.load();
  text201A_ = other.text201A_;
  text201B_ = other.text201B_;
  text203_ = other.text203_;
  flag208_ = other.flag208_.load();
  flag211_ = other.flag211_.load();
  flag209_ = other.flag209_.load();
  time205_ = other.time205_;
  time204_ = other.time204_;
  value206_ = other.value206_.load();
  order_ = other.order_.load();
  value207_ = other.value207_.load();
  value215_ = other.value215_.load();
}

// Writes the fields directly, so the reset raises no events of its own; listeners hear only the id
// of the change that caused it. Text1, host, port, value 6, order and flag 211 stay. The times
// become a default TimeValue, not the 1901-01-01 of the constructor.
void HostSettings::ResetGroup() {
  ReentrantLockGuard guard(lock_, true);
  text0_ = kDefaultText;
  text2_ = kDefaultText;
  text201A_ = kDefaultText;
  text201B_ = kDefaultText;
  text203_ = kDefaultText;
  time204_ = TimeValue();
  time205_ = TimeValue();
  value206_ = 1;
  value207_ = 0;
  flag208_ = false;
  flag209_ = false;
  value215_ = 0;
  tablesRecord_.reset();
}

void HostSettings::RaiseChanged(int32_t changeId) {
  // A muted change is dropped, not queued, so nothing is raised for it later.
  if (suppressed_.load()) return;
  Changed.Raise(changeId);
}

// Reads host_, so the caller holds lock_ and stores a new host first. For two of the known hosts,
// compared without regard to case, value 6 is held at 1.
void HostSettings::ApplyValue6Rule() {
  const std::string host = AsciiLower(host_);
  if (host == AsciiLower(KnownHosts[0]) || host == AsciiLower(KnownHosts[3])) value6_ = 1;
}

// ---- setter protocol: compare and store under the lock, release, then raise

void HostSettings::SetText(std::string HostSettings::*field, std::string value, int32_t changeId, bool resets) {
  {
    ReentrantLockGuard guard(lock_, true);
    // An equal value also skips the reset, so setting the same Text1 again keeps the grouped
    // values.
    if (this->*field == value) return;
    this->*field = std::move(value);
    // Runs after the store, so resets must be false for a field that ResetGroup clears, or the new
    // value would be lost at once.
    if (resets) ResetGroup();
  }
  RaiseChanged(changeId);
}

void HostSettings::SetNumber(std::atomic<int32_t> HostSettings::*field, int32_t value, int32_t changeId,
                             bool resets, bool value6Rule) {
  {
    ReentrantLockGuard guard(lock_, true);
    if ((this->*field).load() == value) return;
    (this->*field).store(value);
    // Comes after the store because it may override it. With the host KnownHosts[0] and value 6 at
    // 1, setting 5 stores 5, puts 1 back and still raises the change id.
    if (value6Rule) ApplyValue6Rule();
    if (resets) ResetGroup();
  }
  RaiseChanged(changeId);
}

void HostSettings::SetFlag(std::atomic<bool> HostSettings::*field, bool value, int32_t changeId) {
  {
    ReentrantLockGuard guard(lock_, true);
    if ((this->*field).load() == value) return;
    (this->*field).store(value);
  }
  RaiseChanged(changeId);
}

// A value with the same ticks but another kind counts as equal: it is neither stored nor raised.
void HostSettings::SetTime(TimeValue HostSettings::*field, TimeValue value, int32_t changeId) {
  {
    ReentrantLockGuard guard(lock_, true);
    // TimeValue compares ticks only, never the kind.
    if (this->*field == value) return;
    this->*field = value;
  }
  RaiseChanged(changeId);
}

void HostSettings::SetRecord(std::optional<ValueRecord> value, int32_t changeId) {
  {
    ReentrantLockGuard guard(lock_, true);
    // Two missing records are equal, so clearing an entry that has none raises nothing.
    if (tablesRecord_ == value) return;
    tablesRecord_ = std::move(value);
  }
  RaiseChanged(changeId);
}

// ---- properties

std::string HostSettings::InstanceId() const {
  ReentrantLockGuard guard(lock_, true);
  return instanceId_;
}

// Identity and source have no change id: they are stored without comparing and without an event.
void HostSettings::SetInstanceId(std::string value) {
  ReentrantLockGuard guard(lock_, true);
  instanceId_ = std::move(value);
}

std::string HostSettings::Source() const {
  ReentrantLockGuard guard(lock_, true);
  return source_;
}

void HostSettings::SetSource(std::string value) {
  ReentrantLockGuard guard(lock_, true);
  source_ = std::move(value);
}

#define TARVEX_LOCKED_TEXT(Name, field)       \
  std::string HostSettings::Name() const {     \
    ReentrantLockGuard guard(lock_, true);     \
    return field;                              \
  }
TARVEX_LOCKED_TEXT(Text0, text0_)
TARVEX_LOCKED_TEXT(Text1, text1_)
TARVEX_LOCKED_TEXT(Text2, text2_)
TARVEX_LOCKED_TEXT(Host, host_)
TARVEX_LOCKED_TEXT(Text201A, text201A_)
TARVEX_LOCKED_TEXT(Text201B, text201B_)
TARVEX_LOCKED_TEXT(Text203, text203_)
#undef TARVEX_LOCKED_TEXT

void HostSettings::SetText0(std::string value) { SetText(&HostSettings::text0_, std::move(value), 0, false); }
void HostSettings::SetText1(std::string value) { SetText(&HostSettings::text1_, std::move(value), 1, true); }
void HostSettings::SetText2(std::string value) { SetText(&HostSettings::text2_, std::move(value), 2, false); }
// Text201A and Text201B share id 201, so a listener has to read both to learn which one changed.
void HostSettings::SetText201A(std::string value) {
  SetText(&HostSettings::text201A_, std::move(value), 201, false);
}
void HostSettings::SetText201B(std::string value) {
  SetText(&HostSettings::text201B_, std::move(value), 201, false);
}
void HostSettings::SetText203(std::string value) {
  SetText(&HostSettings::text203_, std::move(value), 203, false);
}

std::string HostSettings::Endpoint() const {
  ReentrantLockGuard guard(lock_, true);
  // Host and port are joined under one lock; ToJson calls this with the lock already held.
  return netclient::HostPortText::Format({host_, port_.load()});
}

void HostSettings::SetEndpoint(std::string_view text) {
  foundation::HostPort parsed;
  {
    ReentrantLockGuard guard(lock_, true);
    log_.Trace(SettingsLog::kSettings, "endpoint set to {0}", std::string(text));
    // Parse comes before the first store, so a text it rejects with an exception leaves the entry
    // unchanged.
    parsed = netclient::HostPortText::Parse(text);
    // Stored directly and not through SetPort, which leaves the reset and the event to SetHost: a
    // new known host raises id 3 once, not twice.
    port_ = parsed.Port;
  }
  SetHost(std::move(parsed.Host));
}

void HostSettings::SetHost(std::string value) {
  {
    ReentrantLockGuard guard(lock_, true);
    if (host_ == value) return;
    bool accepted = value == kDefaultText;
    for (const auto known : KnownHosts) accepted = accepted || value == known;
    // A host that is neither the default text nor an exact, case-sensitive match of a known one is
    // ignored without an exception or an event.
    if (!accepted) return;
    host_ = std::move(value);
    // Needs the new host_ already in place, since the rule looks at it.
    ApplyValue6Rule();
    ResetGroup();
  }
  RaiseChanged(3);
}

void HostSettings::SetPort(int32_t value) {
  // Checked before the lock and the store, so a rejected port changes nothing. 0 is a valid port
  // here.
  if (!netclient::HostPortText::IsPort(value)) throw std::invalid_argument("a port must be from 0 to 65535");
  SetNumber(&HostSettings::port_, value, 3, true, false);
}
void HostSettings::SetValue6(int32_t value) { SetNumber(&HostSettings::value6_, value, 6, false, true); }
// Writes the same field as SetValue6 but reports 213 instead of 6, so listeners can tell the two
// routes apart. SetValue207Alt and SetTablesRecordAlt follow the same pattern.
void HostSettings::SetValue6Alt(int32_t value) { SetNumber(&HostSettings::value6_, value, 213, false, true); }

TimeValue HostSettings::Time204() const {
  ReentrantLockGuard guard(lock_, true);
  return time204_;
}
TimeValue HostSettings::Time205() const {
  ReentrantLockGuard guard(lock_, true);
  return time205_;
}
void HostSettings::SetTime204(TimeValue value) { SetTime(&HostSettings::time204_, value, 204); }
void HostSettings::SetTime205(TimeValue value) { SetTime(&HostSettings::time205_, value, 205); }

void HostSettings::SetValue206(int32_t value) {
  {
    ReentrantLockGuard guard(lock_, true);
    const int32_t old = value206_.load();
    if (old == value) return;
    // Logged inside the lock because the line reads text1_ and source_, and before the store so
    // that it shows both values.
    log_.Info("entry {0} of profile {1}: value 206 {2} -> {3}", text1_, source_, old, value);
    value206_ = value;
  }
  RaiseChanged(206);
}

void HostSettings::SetValue207(int32_t value) { SetNumber(&HostSettings::value207_, value, 207, false, false); }
void HostSettings::SetValue207Alt(int32_t value) {
  SetNumber(&HostSettings::value207_, value, 214, false, false);
}
void HostSettings::SetFlag208(bool value) { SetFlag(&HostSettings::flag208_, value, 208); }
void HostSettings::SetFlag209(bool value) { SetFlag(&HostSettings::flag209_, value, 209); }
void HostSettings::SetFlag211(bool value) { SetFlag(&HostSettings::flag211_, value, 211); }
void HostSettings::SetOrder(int32_t value) { SetNumber(&HostSettings::order_, value, 16, false, false); }
void HostSettings::SetValue215(int32_t value) { SetNumber(&HostSettings::value215_, value, 215, false, false); }

std::optional<ValueRecord> HostSettings::TablesRecord() const {
  ReentrantLockGuard guard(lock_, true);
  return tablesRecord_;
}
void HostSettings::SetTablesRecord(std::optional<ValueRecord> value) { SetRecord(std::move(value), 19); }
void HostSettings::SetTablesRecordAlt(std::optional<ValueRecord> value) { SetRecord(std::move(value), 212); }

// ---- JSON form

HostSettings& HostSettings::LoadJson(const Json& object) {
  // Text1 and the endpoint go first because changing them resets the group. Each fallback is read
  // only when its line runs, so it sees that reset: if value 206 was 5 and the object has a new
  // Text1 but no value 206, the entry ends with 1, not 5.
  SetText1(H::GetString(object, kText1Key, Text1()));
  SetEndpoint(H::GetString(object, kEndpointKey, Endpoint()));
  SetText0(H::GetString(object, kText0Key, Text0()));
  SetText2(H::GetString(object, kText2Key, Text2()));
  SetValue6(H::GetInt32(object, kValue6Key, Value6()));
  SetText201A(H::GetString(object, kText201AKey, Text201A()));
  SetText201B(H::GetString(object, kText201BKey, Text201B()));
  SetText203(H::GetString(object, kText203Key, Text203()));
  SetTime204(H::GetDateTime(object, kTime204Key, Time204()));
  SetTime205(H::GetDateTime(object, kTime205Key, Time205()));
  SetValue206(H::GetInt32(object, kValue206Key, Value206()));
  SetValue207(H::GetInt32(object, kValue207Key, Value207()));
  SetOrder(H::GetInt32(object, kOrderKey, Order()));
  SetValue215(H::GetInt32(object, kValue215Key, Value215()));
  const auto record = object.find(kTablesRecordKey);
  // A missing record, or one that isn't an object, leaves the current one in place.
  if (record != object.end() && record->is_object()) SetTablesRecord(SettingsTables::FromJson(*record));
  // ToJson writes the endpoint but no separate host or port. For such an object these two lines
  // pass the current values back, and the setters return before a reset could clear what was just
  // loaded.
  SetHost(H::GetString(object, kHostKey, Host()));
  SetPort(H::GetPort(object, kPortKey, Port()));
  SetSource(H::GetString(object, kSourceKey, Source()));
  return *this;
}

HostSettings& HostSettings::LoadJsonWithIdentity(const Json& object) {
  // Only this route replaces the identity; Load calls LoadJson directly and keeps the entry's own.
  SetInstanceId(H::GetString(object, kInstanceIdKey, InstanceId()));
  return LoadJson(object);
}

void HostSettings::LoadFlags(const Json& object) {
  // A missing flag becomes false, whereas LoadJson keeps the current value for a missing key.
  SetFlag208(H::GetBool(object, kFlag208Key, false));
  SetFlag209(H::GetBool(object, kFlag209Key, false));
  SetFlag211(H::GetBool(object, kFlag211Key, false));
}

void HostSettings::Load(const Json& object, bool skipFlags) {
  ReentrantLockGuard guard(lock_, true);
  // Set under the lock, which is held for the whole load, so other threads can't read the locked
  // fields half loaded.
  suppressed_ = true;
  // Unmute on every path, so that an entry is never left with its later changes silent.
  struct Unmute {
    std::atomic<bool>& flag;
    ~Unmute() { flag = false; }
  } unmute{suppressed_};
  // Must precede LoadFlags: a reset in here would clear flags 208 and 209 again. The unmute object
  // is declared after the guard, so it is destroyed first and events are back on before the lock
  // is released.
  LoadJson(object);
  if (!skipFlags) LoadFlags(object);
}

std::shared_ptr<HostSettings> HostSettings::FromJson(const Json& object, bool skipFlags) {
  auto entry = std::make_shared<HostSettings>();
  // No muting is needed, because nobody can have subscribed to an entry that was just made.
  entry->LoadJsonWithIdentity(object);
  if (!skipFlags) entry->LoadFlags(object);
  return entry;
}

Json HostSettings::ToJson(bool skipFlags) const {
  ReentrantLockGuard guard(lock_, true);
  Json object = Json::object();
  // Not through PutString, which leaves empty texts out: a missing identity loads as a new one, so an empty
  // identity would come back as a different entry on every load.
  object[std::string(kInstanceIdKey)] = instanceId_;
  H::PutString(object, kText0Key, text0_);
  H::PutString(object, kText1Key, text1_);
  H::PutString(object, kText2Key, text2_);
  H::PutString(object, kEndpointKey, Endpoint());
  H::PutInt32(object, kValue6Key, value6_);
  H::PutString(object, kText201AKey, text201A_);
  H::PutString(object, kText201BKey, text201B_);
  H::PutString(object, kText203Key, text203_);
  H::PutDateTime(object, kTime204Key, time204_);
  H::PutDateTime(object, kTime205Key, time205_);
  H::PutInt32(object, kValue206Key, value206_);
  H::PutInt32(object, kValue207Key, value207_);
  H::PutInt32(object, kOrderKey, order_);
  H::PutInt32(object, kValue215Key, value215_);
  H::PutString(object, kSourceKey, source_);
  // The key is left out when there is no record, and loading then keeps whatever record the entry
  // has.
  if (tablesRecord_) object[std::string(kTablesRecordKey)] = SettingsTables::ToJson(*tablesRecord_);
  if (!skipFlags) {
    H::PutBool(object, kFlag208Key, flag208_);
    H::PutBool(object, kFlag209Key, flag209_);
    H::PutBool(object, kFlag211Key, flag211_);
  }
  return object;
}

}  // namespace tarvex::settings
