#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/common/event.h"
#include "foundation/shared/reentrant_lock.h"
#include "foundation/common/time_value.h"
#include "foundation/errors/value_record.h"
#include "foundation/logging/log_source.h"
#include "netclient/connection/connection_kinds.h"
#include "netclient/protocol/connection_options.h"
#include "settings/settings_json.h"

namespace tarvex::settings {

// One host entry of the settings: its identity, profile, texts, endpoint, numbers, times, flags and one
// nested record. Every notifying setter compares and stores under the entry's lock, releases it, then
// raises Changed with the property's change id (unless a Load is under way); an equal value raises nothing.
// Changing Text1, Host or Port resets the reset group first (ResetGroup), which raises nothing.
//
// Thread safety: texts, times, the record and the identity are read under the lock; numbers and flags are
// atomics; Changed is raised on the setter's thread after the lock is released, so a handler may call back.
// Entries are shared (list, facade, session configuration): hold them by std::shared_ptr.
class HostSettings {
 public:
  // JSON member keys; a column of the row form uses the same texts.
  static constexpr std::string_view kInstanceIdKey = "InstanceId";
  static constexpr std::string_view kSourceKey = "Source";
  static constexpr std::string_view kText0Key = "Text0";
  static constexpr std::string_view kText1Key = "Text1";
  static constexpr std::string_view kText2Key = "Text2";
  static constexpr std::string_view kEndpointKey = "Endpoint";
  static constexpr std::string_view kHostKey = "Host";
  static constexpr std::string_view kPortKey = "Port";
  static constexpr std::string_view kValue6Key = "Value6";
  static constexpr std::string_view kText201AKey = "Text201A";
  static constexpr std::string_view kText201BKey = "Text201B";
  static constexpr std::string_view kText203Key = "Text203";
  static constexpr std::string_view kTime204Key = "Time204";
  static constexpr std::string_view kTime205Key = "Time205";
  static constexpr std::string_view kValue206Key = "Value206";
  static constexpr std::string_view kValue207Key = "Value207";
  static constexpr std::string_view kFlag208Key = "Flag208";
  static constexpr std::string_view kFlag209Key = "Flag209";
  static constexpr std::string_view kFlag211Key = "Flag211";
  static constexpr std::string_view kOrderKey = "Order";
  static constexpr std::string_view kValue215Key = "Value215";
  static constexpr std::string_view kTablesRecordKey = "TablesRecord";

  // The initial and reset value of every text property.
  static constexpr std::string_view kDefaultText = "";
  // The host texts besides the default text that Host accepts: the connection-kind names. Hosts 1 and 4
  // ("tcp" and "wss") also set Value6 to 1.
  static constexpr std::array<std::string_view, 4> KnownHosts{
      netclient::ConnectionKinds::kName3, netclient::ConnectionKinds::kName4, netclient::ConnectionKinds::kName1,
      netclient::ConnectionKinds::kName2};

  foundation::Event<int32_t> Changed;

  HostSettings();
  // Copies the texts, endpoint, numbers, times and flags without events; a new InstanceId, no TablesRecord.
  HostSettings(const HostSettings& other);
  HostSettings& operator=(const HostSettings&) = delete;

  // Stores the reset values of the reset group (the texts but Text1 and Source, both times as tick 0,
  // Value206 1, Value207 0, Flag208 and Flag209 false, Value215 0, no TablesRecord). Raises nothing.
  void ResetGroup();

  // Applies the members present in the object through the setters (Text1 and Endpoint first, so their
  // resets keep the values of the same load). Not atomic: a member of the wrong kind, or a Port outside
  // 0..65535, throws JsonSettingsException and the properties set before it keep their new values.
  HostSettings& LoadJson(const Json& object);
  HostSettings& LoadJsonWithIdentity(const Json& object);
  // LoadJson (and the three flags unless skipFlags) under the lock with notifications muted. The lock and
  // the mute are released on every path; an error is passed on.
  void Load(const Json& object, bool skipFlags);
  static std::shared_ptr<HostSettings> FromJson(const Json& object, bool skipFlags);
  // The members in a fixed order; Host and Port travel in Endpoint; the flags only unless skipFlags.
  // InstanceId is written even when empty: a missing one loads as a new identity, an empty one as empty.
  Json ToJson(bool skipFlags = true) const;

  void RaiseChanged(int32_t changeId);

  std::string InstanceId() const;
  void SetInstanceId(std::string value);
  std::string Source() const;
  void SetSource(std::string value);
  std::string Text0() const;
  void SetText0(std::string value);
  std::string Text1() const;
  void SetText1(std::string value);
  std::string Text2() const;
  void SetText2(std::string value);
  // "host:port" of Host and Port (netclient::HostPortText).
  std::string Endpoint() const;
  // Parses first (std::invalid_argument for a bad text, nothing stored), stores the port quietly, then
  // passes the host to SetHost: a change of the port alone raises nothing and resets nothing.
  void SetEndpoint(std::string_view text);
  std::string Host() const;
  // Accepts only kDefaultText and KnownHosts; any other text is ignored.
  void SetHost(std::string value);
  void SetHostEntry(std::string value) { SetHost(std::move(value)); }
  int32_t Port() const { return port_.load(); }
  // Throws std::invalid_argument for a port outside 0..65535 (nothing stored): such a port would be saved
  // in an Endpoint text that no load takes back.
  void SetPort(int32_t value);
  void SetPortEntry(int32_t value) { SetPort(value); }
  int32_t Value6() const { return value6_.load(); }
  void SetValue6(int32_t value);       // raises 6
  void SetValue6Alt(int32_t value);    // raises 213
  std::string Text201A() const;
  void SetText201A(std::string value);
  std::string Text201B() const;
  void SetText201B(std::string value);
  std::string Text203() const;
  void SetText203(std::string value);
  foundation::TimeValue Time204() const;
  void SetTime204(foundation::TimeValue value);
  foundation::TimeValue Time205() const;
  void SetTime205(foundation::TimeValue value);
  int32_t Value206() const { return value206_.load(); }
  void SetValue206(int32_t value);
  int32_t Value207() const { return value207_.load(); }
  void SetValue207(int32_t value);     // raises 207
  void SetValue207Alt(int32_t value);  // raises 214
  bool Flag208() const { return flag208_.load(); }
  void SetFlag208(bool value);
  bool Flag209() const { return flag209_.load(); }
  void SetFlag209(bool value);
  int32_t Order() const { return order_.load(); }
  void SetOrder(int32_t value);
  std::optional<foundation::ValueRecord> TablesRecord() const;
  void SetTablesRecord(std::optional<foundation::ValueRecord> value);     // raises 19
  void SetTablesRecordAlt(std::optional<foundation::ValueRecord> value);  // raises 212
  bool Flag211() const { return flag211_.load(); }
  void SetFlag211(bool value);
  int32_t Value215() const { return value215_.load(); }
  void SetValue215(int32_t value);

  const foundation::LogSource& Logger() const { return log_; }

 private:
  void SetText(std::string HostSettings::*field, std::string value, int32_t changeId, bool resets);
  void SetNumber(std::atomic<int32_t> HostSettings::*field, int32_t value, int32_t changeId, bool resets,
                 bool value6Rule);
  void SetFlag(std::atomic<bool> HostSettings::*field, bool value, int32_t changeId);
  void SetTime(foundation::TimeValue HostSettings::*field, foundation::TimeValue value, int32_t changeId);
  void SetRecord(std::optional<foundation::ValueRecord> value, int32_t changeId);
  // Both under the lock.
  void ApplyValue6Rule();
  void LoadFlags(const Json& object);

  mutable foundation::ReentrantLock lock_;
  std::string instanceId_;  // guarded by lock_
  std::string source_;      // guarded by lock_
  std::string text0_;       // guarded by lock_
  std::string text1_;       // guarded by lock_
  std::string text2_;       // guarded by lock_
  std::string host_;        // guarded by lock_
  std::atomic<int32_t> port_{0};
  std::atomic<int32_t> value6_{-1};
  std::string text201A_;  // guarded by lock_
  std::string text201B_;  // guarded by lock_
  std::string text203_;   // guarded by lock_
  foundation::TimeValue time204_;  // guarded by lock_
  foundation::TimeValue time205_;  // guarded by lock_
  std::atomic<int32_t> value206_{1};
  std::atomic<int32_t> value207_{0};
  std::atomic<bool> flag208_{false};
  std::atomic<bool> flag209_{false};
  std::atomic<int32_t> order_{-1};
  std::optional<foundation::ValueRecord> tablesRecord_;  // guarded by lock_
  std::atomic<bool> flag211_{false};
  std::atomic<int32_t> value215_{1};
  foundation::LogSource log_;
  // Set only by Load, on the thread that holds the lock.
  std::atomic<bool> suppressed_{false};
};

// A small companion over one entry, which may be absent. As the options of a connection it answers the
// version step's three questions from Value207 (0, 4, 1 in this order) and marks an accepted step with 4.
class HostSettingsFacade : public netclient::ConnectionOptions {
 public:
  std::shared_ptr<HostSettings> Settings;

  void Clear() { Settings.reset(); }
  bool HasSettings() const { return Settings != nullptr; }
  bool Value207IsZero() const { return Settings && Settings->Value207() == 0; }
  bool Value207IsFour() const { return Settings && Settings->Value207() == 4; }
  bool Value207IsOne() const { return Settings && Settings->Value207() == 1; }
  // Sets Value207 to 4 through the setter that raises 214.
  void MarkValue207Four() {
    if (Settings) Settings->SetValue207Alt(4);
  }
  bool OptionA() const override { return Value207IsZero(); }
  bool OptionB() const override { return Value207IsFour(); }
  bool OptionC() const override { return Value207IsOne(); }
  void Confirm() override { MarkValue207Four(); }
  static std::string_view DefaultText() { return HostSettings::kDefaultText; }
  std::string Text203OrDefault() const {
    return Settings ? Settings->Text203() : std::string(HostSettings::kDefaultText);
  }
};

}  // namespace tarvex::settings
