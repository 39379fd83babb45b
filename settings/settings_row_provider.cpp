/*
 * Applies the rules common to the settings stores and then hands each request to the store's own
 * Do member. The public members check the session first, the writing ones through WriteAllowed,
 * and return without calling the store when it does not pass. ResolveSource picks the controller
 * that a store's rows come from, using the session's profile name and a lookup shared by the whole
 * process. SingleRowProvider adds the state for stores with one row: Open arms it and the next
 * MoveNext uses it up.
 */
#include "settings/settings_row_provider.h"

#include <any>
#include <mutex>

#include "foundation/errors/result_code.h"
#include "settings/host_settings.h"
#include "settings/settings_controller.h"

namespace tarvex::settings {

using foundation::PropertyList;
using foundation::ResultCode;

// The header spells the key out as a literal of its own; this stops the build if it and the host
// entry's key part ways.
static_assert(SettingsRowProvider::kProfileKey == HostSettings::kSourceKey);

namespace {

std::mutex gLookupMutex;
SettingsRowProvider::ProfileLookup gLookup;  // guarded by gLookupMutex

}  // namespace

void SettingsRowProvider::SetProfileLookup(ProfileLookup lookup) {
  std::lock_guard lock(gLookupMutex);
  gLookup = std::move(lookup);
}

// The cast gives null for a null sink as well as for one of another type, so one test of session_
// covers both. The session is not owned and must outlive the provider.
SettingsRowProvider::SettingsRowProvider(std::string path, messaging::IMessageSink* session)
    : path_(std::move(path)), session_(dynamic_cast<messaging::MessageServer*>(session)) {}

int32_t SettingsRowProvider::WriteAllowed() const {
  // The null test has to come first, since the next one dereferences the session.
  if (!session_) return ResultCode::kFailure;
  if (session_->AcceptedByListener()) return ResultCode::kAccessDenied;
  return 0;
}

int32_t SettingsRowProvider::Open(const PropertyList* parameters) {
  return session_ ? DoOpen(parameters) : ResultCode::kFailure;
}

int32_t SettingsRowProvider::MoveNext() {
  return session_ ? DoMoveNext() : ResultCode::kFailure;
}

int32_t SettingsRowProvider::GetRow(std::optional<PropertyList>& row) {
  // Cleared before the session test, so that a refused call leaves no old row with the caller.
  row.reset();
  return session_ ? DoGetRow(row) : ResultCode::kFailure;
}

int32_t SettingsRowProvider::Close() {
  return session_ ? DoClose() : ResultCode::kFailure;
}

int32_t SettingsRowProvider::PutRow(int32_t flags, const PropertyList& row) {
  const int32_t allowed = WriteAllowed();
  return allowed != 0 ? allowed : DoPutRow(flags, row);
}

int32_t SettingsRowProvider::PutRowAndGet(int32_t flags, const PropertyList& row,
                                          std::optional<PropertyList>& result) {
  result.reset();
  const int32_t allowed = WriteAllowed();
  return allowed != 0 ? allowed : DoUpdateRow(flags, row, result);
}

int32_t SettingsRowProvider::Execute(int32_t flags, const PropertyList& key) {
  const int32_t allowed = WriteAllowed();
  return allowed != 0 ? allowed : DoDeleteRow(flags, key);
}

int32_t SettingsRowProvider::GetRowByKey(const PropertyList& key, std::optional<PropertyList>& row) {
  row.reset();
  return session_ ? DoGetRowByKey(key, row) : ResultCode::kFailure;
}

int32_t SettingsRowProvider::ExecuteWithValue(int32_t flags, int32_t command, const PropertyList& parameters) {
  const int32_t allowed = WriteAllowed();
  return allowed != 0 ? allowed : DoRunCommand(flags, command, parameters);
}

int32_t SettingsRowProvider::DoPutRow(int32_t, const PropertyList&) { return ResultCode::kNotImplemented; }

int32_t SettingsRowProvider::DoUpdateRow(int32_t, const PropertyList&, std::optional<PropertyList>& result) {
  result.reset();
  return ResultCode::kNotImplemented;
}

int32_t SettingsRowProvider::DoDeleteRow(int32_t, const PropertyList&) { return ResultCode::kNotImplemented; }

int32_t SettingsRowProvider::DoRunCommand(int32_t, int32_t, const PropertyList&) {
  return ResultCode::kNotImplemented;
}

std::vector<messaging::PropertyDescriptor> SettingsRowProvider::MakeSchema(std::span<const SettingsColumnName> columns) {
  std::vector<messaging::PropertyDescriptor> schema;
  schema.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i)
    schema.emplace_back(std::string(columns[i].name), columns[i].typeCode, static_cast<int32_t>(i), 0);
  return schema;
}

int32_t SettingsRowProvider::GetTag(std::span<const SettingsColumnName> columns, std::string_view name) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t SettingsRowProvider::ResolveSource(std::shared_ptr<SettingsController>& source) const {
  source = SettingsController::Instance();
  std::any value;
  if (!session_ || !session_->TryGetProperty(kProfileKey, value)) return 0;
  std::string name;
  if (const auto* text = std::any_cast<std::string>(&value)) {
    name = *text;
  } else if (const auto* view = std::any_cast<std::string_view>(&value)) {
    name = std::string(*view);
  } else {
    // A value that is neither kind of string counts as no name, and the default controller set
    // above stays.
    return 0;
  }
  if (name == HostSettings::kDefaultText) return 0;
  // The function is copied under the lock and called outside it, so a lookup may itself call
  // SetProfileLookup without locking the mutex twice, and a replacement made meanwhile does not
  // destroy the one that is running.
  ProfileLookup lookup;
  {
    std::lock_guard lock(gLookupMutex);
    lookup = gLookup;
  }
  auto profile = lookup ? lookup(name) : nullptr;
  if (!profile) {
    // Drops the default controller, so an unknown profile does not pass for the default settings.
    source.reset();
    return kNotFound;
  }
  source = std::move(profile);
  return 0;
}

int32_t SingleRowProvider::DoOpen(const PropertyList*) {
  opened_ = true;
  return 0;
}

int32_t SingleRowProvider::DoMoveNext() {
  if (!opened_) return 1;
  // Clearing the flag makes the following MoveNext answer 1, the end of the rows, until Open sets
  // it again.
  opened_ = false;
  return 0;
}

}  // namespace tarvex::settings
