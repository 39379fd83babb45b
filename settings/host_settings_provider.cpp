/*
 * Serves host entries as rows to a messaging session, with the main SettingsController's list as
 * the source. Opening copies the entries of the session's profile into items_, and a cursor walks
 * that copy; reading by key, writing and deleting go straight to the main list. An incoming row
 * passes CheckRow as a whole before ApplyRow touches an entry. Writes and deletions take effect in
 * the main list first and are then repeated in the profile's own controller, if it has one, where
 * a separate entry object carries the same InstanceId.
 */
#include "settings/host_settings_provider.h"

#include <any>

#include "foundation/common/ascii_case.h"
#include "foundation/common/time_value.h"
#include "foundation/errors/result_code.h"
#include "foundation/errors/value_record_list.h"
#include "foundation/logging/log_source.h"
#include "netclient/common/host_port_text.h"
#include "settings/host_settings_list.h"
#include "settings/profile_store.h"
#include "settings/settings_controller.h"
#include "settings/settings_log.h"

namespace tarvex::settings {

using foundation::PropertyList;
using foundation::ResultCode;
using foundation::TimeValue;

namespace {

// The values index kHostSettingsColumns, so they must stay in step with the order of that table.
// The numbering has gaps, for example between 17 and 26.
enum Column : int {
  kKey = 0, kText0 = 1, kText1 = 2, kEndpoint = 3, kText2 = 4, kValue6 = 6, kText201A = 7, kText201B = 8,
  kText203 = 9, kTime204 = 10, kTime205 = 11, kValue206 = 12, kValue207 = 13, kFlag208 = 14, kFlag209 = 15,
  kOrder = 16, kTablesRecord = 17, kFlag211 = 26, kValue215 = 27,
};

int32_t Tag(int column) {
  return HostSettingsProvider::GetTag(kHostSettingsColumns[column].name);
}

// Built once, on first use. A free function has no this to pass, so a typed null pointer takes its
// place.
const foundation::LogSource& Log() {
  static const foundation::LogSource log = foundation::LogSource::For(SettingsLog::Component(), static_cast<const HostSettingsProvider*>(nullptr));
  return log;
}

// The comparison is exact, so a known host in different letter case is refused.
bool AcceptedHost(std::string_view host) {
  if (host == HostSettings::kDefaultText) return true;
  for (const auto known : HostSettings::KnownHosts) {
    if (host == known) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<messaging::IRowProvider> HostSettingsProvider::Create(const std::string& path,
                                                                      messaging::IMessageSink& session) {
  return std::make_shared<HostSettingsProvider>(path, &session);
}

void HostSettingsProvider::Register(messaging::ProviderRegistry& registry) {
  registry.Register(std::string(SettingsRowNames::kHostSettingsStore), &Create, MakeSchema(kHostSettingsColumns));
}

// Replaces whatever the row held before.
int32_t HostSettingsProvider::BuildRow(const HostSettings& entry, std::optional<PropertyList>& row) {
  row.emplace();
  PropertyList& list = *row;
  list.AddString(Tag(kKey), entry.InstanceId());
  list.AddString(Tag(kText0), entry.Text0());
  list.AddString(Tag(kText1), entry.Text1());
  list.AddString(Tag(kEndpoint), entry.Endpoint());
  list.AddString(Tag(kText2), entry.Text2());
  list.AddInt32(Tag(kValue6), entry.Value6());
  list.AddString(Tag(kText201A), entry.Text201A());
  list.AddString(Tag(kText201B), entry.Text201B());
  list.AddString(Tag(kText203), entry.Text203());
  list.AddInt64(Tag(kTime204), entry.Time204().Ticks());
  list.AddInt64(Tag(kTime205), entry.Time205().Ticks());
  list.AddInt32(Tag(kValue206), entry.Value206());
  list.AddInt32(Tag(kValue207), entry.Value207());
  list.AddBool(Tag(kFlag208), entry.Flag208());
  list.AddBool(Tag(kFlag209), entry.Flag209());
  list.AddInt32(Tag(kOrder), entry.Order());
  const auto record = entry.TablesRecord();
  // An entry without a record sends an empty list, so the column is present in every row.
  list.AddList(Tag(kTablesRecord), record ? foundation::ValueRecordToList(*record) : PropertyList());
  list.AddBool(Tag(kFlag211), entry.Flag211());
  list.AddInt32(Tag(kValue215), entry.Value215());
  return 0;
}

// Checks without changing anything, so a bad column late in the row cannot leave an entry half
// updated. An absent column is fine and shows here as size -1. Integers and flags must take 4
// bytes, times 8.
int32_t HostSettingsProvider::CheckRow(const PropertyList& row) {
  const auto length = [&](int column) {
    int32_t size = -1;
    return row.TryGetValueRange(Tag(column), size) >= 0 ? size : -1;
  };
  for (const int column : {kValue6, kOrder, kValue207, kValue206, kFlag208, kFlag209, kFlag211, kValue215}) {
    const int32_t size = length(column);
    if (size != -1 && size != 4) return ResultCode::kInvalidArgument;
  }
  for (const int column : {kTime204, kTime205}) {
    const int32_t size = length(column);
    if (size == -1) continue;
    int64_t ticks = 0;
    // ApplyRow builds TimeValue objects directly from these numbers, so the range has to be
    // checked here.
    if (size != 8 || !row.TryGetInt64(Tag(column), ticks) || ticks < 0 || ticks > TimeValue::kMaxTicks)
      return ResultCode::kInvalidArgument;
  }
  std::string endpoint;
  if (row.TryGetString(Tag(kEndpoint), endpoint) && !endpoint.empty()) {
    // Parse throws on malformed text. Here that becomes a result code; ApplyRow parses the same
    // text with no handler and depends on this check having run.
    try {
      if (!AcceptedHost(netclient::HostPortText::Parse(endpoint).Host)) return ResultCode::kInvalidArgument;
    } catch (const std::invalid_argument&) {
      return ResultCode::kInvalidArgument;
    }
  }
  return 0;
}

// Columns missing from the row leave their fields as they are. Text1 and the endpoint are also
// kept when the row sends them empty, whereas Text0, Text2, Text201A and Text203 can be cleared
// that way. On an entry already in a list, changes are reported to that list while the row is
// being applied, and a new Order re-sorts it.
void HostSettingsProvider::ApplyRow(HostSettings& entry, const PropertyList& row) {
  std::string text;
  int32_t number = 0;
  int64_t ticks = 0;
  bool flag = false;
  if (row.TryGetString(Tag(kText1), text) && !text.empty()) entry.SetText1(text);
  if (row.TryGetString(Tag(kEndpoint), text) && !text.empty()) {
    const auto endpoint = netclient::HostPortText::Parse(text);
    entry.SetHost(endpoint.Host);
    entry.SetPort(endpoint.Port);
  }
  if (row.TryGetInt32(Tag(kValue6), number)) entry.SetValue6(number);
  if (row.TryGetInt32(Tag(kOrder), number)) entry.SetOrder(number);
  if (row.TryGetInt32(Tag(kValue207), number)) entry.SetValue207(number);
  // BuildRow sends this column, but it is not taken back: its presence is logged and the entry
  // keeps its own record.
  if (row.Contains(Tag(kTablesRecord))) {
    Log().Warning(SettingsLog::kSettings, "host entry {0}: a certificate decision from a peer is ignored",
                  entry.InstanceId());
  }
  if (row.TryGetString(Tag(kText0), text)) entry.SetText0(text);
  if (row.TryGetString(Tag(kText2), text)) entry.SetText2(text);
  if (row.TryGetString(Tag(kText201A), text)) entry.SetText201A(text);
  if (row.TryGetString(Tag(kText203), text)) entry.SetText203(text);
  if (row.TryGetInt64(Tag(kTime204), ticks)) entry.SetTime204(TimeValue(ticks));
  if (row.TryGetInt64(Tag(kTime205), ticks)) entry.SetTime205(TimeValue(ticks));
  if (row.TryGetInt32(Tag(kValue206), number)) entry.SetValue206(number);
  if (row.TryGetBool(Tag(kFlag208), flag)) entry.SetFlag208(flag);
  if (row.TryGetBool(Tag(kFlag209), flag)) entry.SetFlag209(flag);
  if (row.TryGetBool(Tag(kFlag211), flag)) entry.SetFlag211(flag);
  if (row.TryGetInt32(Tag(kValue215), number)) entry.SetValue215(number);
}

// The property may hold either string type; the pointer form of any_cast answers null for a
// mismatch instead of throwing. With no session, no property or another type, the name stays
// empty. The default text becomes "Default", so callers handle one spelling.
std::string HostSettingsProvider::ProfileName() const {
  std::any value;
  std::string name;
  if (Session() && Session()->TryGetProperty(kProfileKey, value)) {
    if (const auto* text = std::any_cast<std::string>(&value)) {
      name = *text;
    } else if (const auto* view = std::any_cast<std::string_view>(&value)) {
      name = std::string(*view);
    }
  }
  return name == HostSettings::kDefaultText ? std::string(HostSettingsList::kDefaultProfileName) : name;
}

// Null means there is no second list to keep in step. That is so for the default profile, whose
// entries are kept in the main list alone, and for a profile the store does not know.
std::shared_ptr<SettingsController> HostSettingsProvider::ProfileController(const std::string& profile) const {
  if (foundation::EqualsIgnoringAsciiCase(profile, HostSettingsList::kDefaultProfileName)) return nullptr;
  const auto found = ProfileStore::Instance()->Find(profile);
  return found ? found->Controller : nullptr;
}

int32_t HostSettingsProvider::DoOpen(const PropertyList*) {
  const std::string profile = ProfileName();
  // The cursor starts before the first row, so DoMoveNext must be called before DoGetRow.
  cursor_ = -1;
  items_.clear();
  for (auto& entry : SettingsController::Instance()->HostEntries()->Snapshot()) {
    // Takes over the pointer from the temporary snapshot. Later insertions and removals do not
    // affect the walk, but edits show up because the entries are shared.
    if (HostSettingsList::BelongsTo(*entry, profile)) items_.push_back(std::move(entry));
  }
  return 0;
}

// Answers 0 while there is a row and 1 past the end: two items give 0, 0, 1.
int32_t HostSettingsProvider::DoMoveNext() {
  ++cursor_;
  return cursor_ >= static_cast<int32_t>(items_.size()) ? 1 : 0;
}

int32_t HostSettingsProvider::DoGetRow(std::optional<PropertyList>& row) {
  if (cursor_ < 0 || cursor_ >= static_cast<int32_t>(items_.size())) return ResultCode::kFailure;
  return BuildRow(*items_[cursor_], row);
}

int32_t HostSettingsProvider::DoClose() {
  // With no items left, DoGetRow fails wherever the cursor stands.
  items_.clear();
  return 0;
}

// Needs no DoOpen, since it looks in the main list and not in items_.
int32_t HostSettingsProvider::DoGetRowByKey(const PropertyList& key, std::optional<PropertyList>& row) {
  std::string id;
  key.TryGetString(Tag(kKey), id);
  const auto entry = SettingsController::Instance()->HostEntries()->FindById(id);
  if (!entry) return kNotFound;
  return BuildRow(*entry, row);
}

int32_t HostSettingsProvider::DoPutRow(int32_t flags, const PropertyList& row) {
  std::optional<PropertyList> ignored;
  return DoUpdateRow(flags, row, ignored);
}

// A row with a key updates that entry and needs kUpdateFlag; a row without one creates an entry
// and needs kCreateFlag. On success the result holds the stored entry's row, so the caller learns
// the id of a new entry.
int32_t HostSettingsProvider::DoUpdateRow(int32_t flags, const PropertyList& row, std::optional<PropertyList>& result) {
  const std::string profile = ProfileName();
  result.reset();
  if (CheckRow(row) != 0) {
    Log().Warning(SettingsLog::kSettings, "a host entry row from a peer is malformed: nothing changed");
    return ResultCode::kInvalidArgument;
  }
  const auto main = SettingsController::Instance();
  std::string key;
  row.TryGetString(Tag(kKey), key);
  std::shared_ptr<HostSettings> entry;
  if (!key.empty()) {
    if ((flags & kUpdateFlag) == 0) return ResultCode::kInvalidArgument;
    entry = main->HostEntries()->FindById(key);
    if (!entry) return kNotFound;
    // This is the live entry of the main list, so its listeners hear of the changes before the
    // profile's copy is updated.
    ApplyRow(*entry, row);
    if (const auto controller = ProfileController(profile)) {
      std::shared_ptr<HostSettings> mirror;
      for (const auto& own : controller->HostEntries()->Snapshot()) {
        if (own->InstanceId() == key) mirror = own;
      }
      if (mirror) {
        // Read before Load overwrites them, for the trace line below.
        const int32_t oldValue206 = mirror->Value206();
        const bool oldFlag208 = mirror->Flag208();
        mirror->Load(entry->ToJson(false), false);
        Log().Trace(SettingsLog::kSettings, "host entry {0} {1} of {2} mirrored: value 206 {3} -> {4}, flag 208 {5} -> {6}",
                    key, entry->Text1(), profile, oldValue206, mirror->Value206(), oldFlag208, mirror->Flag208());
      } else {
        // Not an error: the main list is already updated, and the caller still gets the row.
        Log().Trace(SettingsLog::kSettings, "host entry {0} {1} is not in profile {2}", key, entry->Text1(), profile);
      }
    }
    return BuildRow(*entry, result);
  }

  if ((flags & kCreateFlag) == 0) return ResultCode::kInvalidArgument;
  entry = std::make_shared<HostSettings>();
  entry->SetSource(profile);
  ApplyRow(*entry, row);
  // The entry is in no list yet, so refusing it here leaves nothing to undo.
  if (entry->Host().empty() || entry->Text1().empty()) return ResultCode::kInvalidArgument;
  // A repeated create is answered with the entry already held, and the other columns of the row
  // are not applied to it. For example, "Office" sent for an endpoint that already has "office"
  // returns the row of "office" with its existing id.
  for (const auto& own : main->HostEntries()->Snapshot()) {
    if (HostSettingsList::BelongsTo(*own, profile) &&
        foundation::EqualsIgnoringAsciiCase(own->Text1(), entry->Text1()) &&
        foundation::EqualsIgnoringAsciiCase(own->Endpoint(), entry->Endpoint())) {
      Log().Trace(SettingsLog::kSettings, "host entry {0} {1} of {2} exists already", entry->InstanceId(),
                  entry->Text1(), profile);
      return BuildRow(*own, result);
    }
  }
  main->InsertHostEntry(entry, -1);
  if (const auto controller = ProfileController(profile)) {
    Log().Trace(SettingsLog::kSettings, "host entry {0} {1} added to {2}", entry->InstanceId(), entry->Text1(), profile);
    // A copy with the same identity: one entry object in two lists would carry two lists' handlers and
    // orders.
    auto copy = std::make_shared<HostSettings>(*entry);
    // Later updates and deletions find the profile's copy by this id, so it has to equal the main
    // entry's.
    copy->SetInstanceId(entry->InstanceId());
    copy->SetSource(profile);
    controller->InsertHostEntry(std::move(copy), -1);
  }
  return BuildRow(*entry, result);
}

int32_t HostSettingsProvider::DoDeleteRow(int32_t, const PropertyList& keyList) {
  const std::string profile = ProfileName();
  std::string key;
  keyList.TryGetString(Tag(kKey), key);
  const int32_t result = SettingsController::Instance()->HostEntries()->RemoveById(key);
  Log().Trace(SettingsLog::kSettings, "host entry {0} deleted: {1}", key, result);
  // kNotFound has its top bit set and is negative as an int32_t, so this separates it from the 0
  // of a removal. The profile's list is touched only after the main list gave up the entry, and
  // its own result is not reported.
  if (result >= 0) {
    if (const auto controller = ProfileController(profile)) {
      Log().Trace(SettingsLog::kSettings, "host entry {0} deleted from {1}", key, profile);
      controller->HostEntries()->RemoveById(key);
    }
  }
  return result;
}

}  // namespace tarvex::settings
