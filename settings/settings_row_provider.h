#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/common/property_list.h"
#include "messaging/server/message_interfaces.h"
#include "messaging/server/message_server.h"
#include "messaging/server/property_descriptor.h"
#include "messaging/server/row_provider.h"
#include "settings/settings_row_names.h"

namespace tarvex::settings {

class SettingsController;

// The shape that every settings store shares: a row provider over the row service, one object per request,
// with a static schema (index = row number = the tag of the column's item, flags 0).
//
// Slots 6, 7 and 9 of the row service's interface are the stores' UpdateRow, DeleteRow and RunCommand.
//
// Two rules hold for every store, before the store's own member runs:
// - a store made for a session that is not a MessageServer (or for none) answers 0x80004005 from every member;
// - the writing members (PutRow, UpdateRow, DeleteRow, RunCommand) answer 0x80070005 for a session that a
//   listener accepted: only peers that the host reached over its own connections may change its settings.
// A member a store does not support answers 0x80004001 and leaves its out row none.
class SettingsRowProvider : public messaging::IRowProvider {
 public:
  static constexpr int32_t kNotFound = static_cast<int32_t>(0x8A0F0102u);
  // The property-bag key under which a session names its settings profile (the host entry's Source key).
  static constexpr std::string_view kProfileKey = "Source";

  // Finds a settings profile's controller by name, or none. The profile store installs it; until then every
  // named profile is unknown.
  using ProfileLookup = std::function<std::shared_ptr<SettingsController>(std::string_view name)>;
  static void SetProfileLookup(ProfileLookup lookup);

  SettingsRowProvider(std::string path, messaging::IMessageSink* session);

  int32_t Open(const foundation::PropertyList* parameters) final;
  int32_t MoveNext() final;
  int32_t GetRow(std::optional<foundation::PropertyList>& row) final;
  int32_t Close() final;
  int32_t PutRow(int32_t flags, const foundation::PropertyList& row) final;
  int32_t PutRowAndGet(int32_t flags, const foundation::PropertyList& row,
                       std::optional<foundation::PropertyList>& result) final;
  int32_t Execute(int32_t flags, const foundation::PropertyList& key) final;
  int32_t GetRowByKey(const foundation::PropertyList& key, std::optional<foundation::PropertyList>& row) final;
  int32_t ExecuteWithValue(int32_t flags, int32_t command, const foundation::PropertyList& parameters) final;

  // The named forms of slots 6, 7 and 9.
  int32_t UpdateRow(int32_t flags, const foundation::PropertyList& row, std::optional<foundation::PropertyList>& result) {
    return PutRowAndGet(flags, row, result);
  }
  int32_t DeleteRow(int32_t flags, const foundation::PropertyList& key) { return Execute(flags, key); }
  int32_t RunCommand(int32_t flags, int32_t command, const foundation::PropertyList& parameters) {
    return ExecuteWithValue(flags, command, parameters);
  }

  const std::string& Path() const { return path_; }
  messaging::MessageServer* Session() const { return session_; }

  // The schema rows of a column table.
  static std::vector<messaging::PropertyDescriptor> MakeSchema(std::span<const SettingsColumnName> columns);
  // The index of the first column with the name (exact text), -1 when none has it.
  static int32_t GetTag(std::span<const SettingsColumnName> columns, std::string_view name);

 protected:
  // The store's own members; the shape's rules have been applied when they run.
  virtual int32_t DoOpen(const foundation::PropertyList* parameters) = 0;
  virtual int32_t DoMoveNext() = 0;
  virtual int32_t DoGetRow(std::optional<foundation::PropertyList>& row) = 0;
  virtual int32_t DoClose() = 0;
  virtual int32_t DoGetRowByKey(const foundation::PropertyList& key, std::optional<foundation::PropertyList>& row) = 0;
  virtual int32_t DoPutRow(int32_t flags, const foundation::PropertyList& row);
  virtual int32_t DoUpdateRow(int32_t flags, const foundation::PropertyList& row,
                              std::optional<foundation::PropertyList>& result);
  virtual int32_t DoDeleteRow(int32_t flags, const foundation::PropertyList& key);
  virtual int32_t DoRunCommand(int32_t flags, int32_t command, const foundation::PropertyList& parameters);

  // The controller the session's rows come from: the default controller, or the profile that the session's
  // property bag names (a text other than the default text). 0, or kNotFound for a profile nobody knows.
  int32_t ResolveSource(std::shared_ptr<SettingsController>& source) const;

 private:
  int32_t WriteAllowed() const;

  std::string path_;
  messaging::MessageServer* session_;
};

// The single-row kind: one row after each Open, built by BuildRow; GetRowByKey builds the same row.
class SingleRowProvider : public SettingsRowProvider {
 public:
  using SettingsRowProvider::SettingsRowProvider;

 protected:
  virtual int32_t BuildRow(std::optional<foundation::PropertyList>& row) = 0;

  int32_t DoOpen(const foundation::PropertyList* parameters) override;
  int32_t DoMoveNext() override;
  int32_t DoGetRow(std::optional<foundation::PropertyList>& row) override { return BuildRow(row); }
  int32_t DoClose() override { return 0; }
  int32_t DoGetRowByKey(const foundation::PropertyList& key, std::optional<foundation::PropertyList>& row) override {
    return BuildRow(row);
  }

  bool opened_ = false;
};

}  // namespace tarvex::settings
