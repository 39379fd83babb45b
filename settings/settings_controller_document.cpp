// The controller's host settings document: whole saves, checked whole loads, profile texts and the import.
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "foundation/shared/reentrant_lock_guard.h"
#include "settings/host_settings_document.h"
#include "settings/json_settings_exception.h"
#include "settings/json_settings_helpers.h"
#include "settings/settings_controller.h"
#include "settings/settings_log.h"

namespace tarvex::settings {

using foundation::ReentrantLockGuard;
using H = JsonSettingsHelpers;
using D = HostSettingsDocument;

// Every member of a document, read and checked; applying them cannot fail.
struct SettingsController::DocumentValues {
  // Left unset, ApplyDocument does not touch the host entry list. Set to an empty array it still
  // runs the loader, which is how a profile document without entries empties its profile.
  std::optional<Json> hostEntries;
  std::optional<EndpointEntry> endpoint;
  // Kept as raw JSON: CheckDocument reads each element only to see that it can be read, and
  // LoadEntries reads the array again when it is applied.
  std::optional<Json> numericEntries;
  std::string option45;
  std::optional<foundation::PropertyList> namedTexts;
  std::string label;
  // The initial values from here on are placeholders, because CheckDocument assigns each of these
  // scalars before returning.
  int32_t option10 = 0;
  int32_t option11 = 0;
  int32_t option12 = 0;
  int32_t option47 = 0;
  bool option48 = false;
  bool option57 = true;
  bool option60 = true;
};

namespace {

// Sets the applying state for a scope and clears it on every exit.
class QuietScope {
 public:
  // An inactive scope keeps a null pointer, so neither end of it touches the applying state.
  QuietScope(SettingsController& controller, bool active) : controller_(active ? &controller : nullptr) {
    if (controller_) controller_->SetApplying(true);
  }
  ~QuietScope() {
    // This sets false rather than restoring an earlier state, so scopes must not nest.
    // LoadProfileText ensures that by returning early when applying_ is already set.
    if (controller_) controller_->SetApplying(false);
  }
  // A copy would clear the applying state when it is destroyed, while the first scope is still
  // running.
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;

 private:
  SettingsController* controller_;
};

Json ParseDocument(std::string_view text) {
  return H::ParseDocument(text, "A host settings document must be a JSON object.");
}

// The pointer refers into the document and is invalid once that member is erased, so callers that
// erase must copy the value first.
const Json* Member(const Json& document, std::string_view key) {
  const auto found = document.find(key);
  return found == document.end() ? nullptr : &*found;
}

// Runs a reader of one member; the other refusals of the readers (a bad endpoint text, a time out of range,
// a text too long for a property list) become the document's invalid-data error naming the member.
template <class F>
auto ReadMember(std::string_view key, F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const JsonSettingsException&) {
    throw;
  } catch (const std::logic_error& e) {
    throw JsonSettingsException(std::string(key), std::string("Member ") + std::string(key) + ": " + e.what());
  }
}

void RequireObject(const Json& element, std::string_view key) {
  if (!element.is_object())
    throw JsonSettingsException(std::string(key), "An element of " + std::string(key) + " is not a JSON object.");
}

// The entry array as the list's loaders will read it: every element an object whose members all read.
void CheckHostEntries(const Json& array, bool withFlags) {
  ReadMember(D::kHostEntriesKey, [&] {
    for (const auto& element : array) {
      RequireObject(element, D::kHostEntriesKey);
      // The entry built here is discarded; the call is made for the exception it throws on an
      // unusable member. The second argument leaves the flags out, matching what the later load
      // will do.
      HostSettings::FromJson(element, !withFlags);
    }
    return 0;
  });
}

// Named-text elements as (name, text) pairs; a missing member reads as the default text.
std::vector<std::pair<std::string, std::string>> ReadNamedTexts(const Json& array) {
  // Order and repeated names are kept as they stand in the array. A plain load stores them that
  // way, while ImportText resolves repeats itself.
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::string defaultText(HostSettings::kDefaultText);
  for (const auto& element : array) {
    RequireObject(element, D::kNamedTextsKey);
    pairs.emplace_back(H::GetString(element, D::kNameKey, defaultText), H::GetString(element, D::kTextKey, defaultText));
  }
  return pairs;
}

// SaveToJson omits an entry that is empty by this test. Loading such a document therefore leaves
// the endpoint entry of the receiving controller as it is, rather than emptying it.
bool IsEmpty(const EndpointEntry& entry) {
  return entry.Text1.empty() && entry.Host.empty() && entry.Port == 0;
}

}  // namespace

// Collects what ApplyDocument will set, using current values for most absent scalars. Callers hold
// lock_ across both calls, and since the lock is reentrant this inner guard is harmless; without
// the outer one, guarded values such as the label could change between the check and the apply.
SettingsController::DocumentValues SettingsController::CheckDocument(const Json& document, bool entries,
                                                                     bool profileEntries, bool skipFlags) const {
  if (!document.is_object()) throw JsonSettingsException("", "A host settings document must be a JSON object.");
  ReentrantLockGuard guard(lock_, true);
  DocumentValues values;
  if (entries) {
    const Json* array = Member(document, D::kHostEntriesKey);
    if (array && array->is_array()) {
      // Flags are checked only for a profile load that will read them: profileEntries true and
      // skipFlags false. A plain load and a profile load with skipFlags both pass false.
      CheckHostEntries(*array, profileEntries && !skipFlags);
      values.hostEntries = *array;
    } else if (profileEntries) {
      // A profile load replaces the profile's entries, so an absent array has to count as an empty
      // one. A plain load appends, so there the value can stay unset.
      values.hostEntries = Json::array();
    }
  }
  // A member of another JSON type is treated like an absent one and leaves the current endpoint
  // entry in place. The arrays below follow the same rule.
  if (const Json* endpoint = Member(document, D::kEndpointEntryKey); endpoint && endpoint->is_object()) {
    values.endpoint = ReadMember(D::kEndpointEntryKey, [&] { return EndpointEntry::FromJson(*endpoint); });
  }
  if (const Json* numeric = Member(document, D::kNumericEntriesKey); numeric && numeric->is_array()) {
    // An empty array passes even without stores, and ApplyDocument then skips it. The throw sits
    // outside ReadMember, so it reaches the caller as a plain std::logic_error and not as a
    // JsonSettingsException.
    if (!numeric->empty() && !numericEntries_)
      throw std::logic_error("numeric entries need the stores of a preset; apply one before loading");
    ReadMember(D::kNumericEntriesKey, [&] {
      for (const auto& element : *numeric) {
        RequireObject(element, D::kNumericEntriesKey);
        NumericSettings::FromJson(element);
      }
      return 0;
    });
    values.numericEntries = *numeric;
  }
  values.option45 = H::GetString(document, D::kOption45Key, option45_);
  if (const Json* named = Member(document, D::kNamedTextsKey); named && named->is_array()) {
    values.namedTexts = ReadMember(D::kNamedTextsKey, [&] {
      foundation::PropertyList list;
      // Pair i takes tags 2i and 2i + 1, so two pairs fill tags 0 to 3. Building the list already
      // here makes a pair that does not fit fail before anything is changed.
      int32_t tag = 0;
      for (const auto& [name, text] : ReadNamedTexts(*named)) {
        list.AddString(tag++, name);
        list.AddString(tag++, text);
      }
      return list;
    });
  }
  values.label = H::GetString(document, D::kLabelKey, label_);
  values.option10 = H::GetInt32(document, D::kOption10Key, option10_.load());
  values.option11 = H::GetInt32(document, D::kOption11Key, option11_.load());
  values.option12 = H::GetInt32(document, D::kOption12Key, option12_.load());
  values.option47 = H::GetInt32(document, D::kOption47Key, option47_.load());
  values.option48 = H::GetBool(document, D::kOption48Key, Option48_.load());
  values.option57 = H::GetBool(document, D::kOption57Key, true);
  values.option60 = H::GetBool(document, D::kOption60Key, true);
  return values;
}

// Runs the values through the setters in a fixed order. An empty profile selects the appending
// load of the host entries, a named one the load that replaces that profile's entries.
void SettingsController::ApplyDocument(DocumentValues& values, std::string_view profile, bool skipFlags) {
  ReentrantLockGuard guard(lock_, true);
  if (values.hostEntries) {
    if (profile.empty()) {
      hostEntries_->LoadJson(*values.hostEntries);
    } else {
      hostEntries_->LoadProfileJson(profile, *values.hostEntries, skipFlags);
    }
  }
  if (values.endpoint) endpointEntry_ = std::move(*values.endpoint);
  if (values.numericEntries && numericEntries_) numericEntries_->LoadEntries(*values.numericEntries);
  // Must follow LoadEntries: the setter accepts only a name that the numeric entries contain, so a
  // name that arrives in the same document would be ignored if it were set first.
  SetOption45(std::move(values.option45));
  if (values.namedTexts) SetNamedTexts(*values.namedTexts);
  SetLabel(std::move(values.label));
  SetOption10(values.option10);
  SetOption11(values.option11);
  SetOption12(values.option12);
  SetOption47(values.option47);
  SetOption48(values.option48);
  SetOption57(values.option57);
  SetOption60(values.option60);
}

void SettingsController::SaveToJson(Json& document) const {
  ReentrantLockGuard guard(lock_, true);
  if (!IsEmpty(endpointEntry_)) document[std::string(D::kEndpointEntryKey)] = endpointEntry_.ToJson();
  if (numericEntries_) {
    Json numeric = numericEntries_->ToJsonArray();
    // An empty array is left out, so loading the document keeps the receiver's numeric entries.
    // The named texts below are written even when empty, and loading that empty array clears the
    // receiver's.
    if (!numeric.empty()) document[std::string(D::kNumericEntriesKey)] = std::move(numeric);
  }
  H::PutString(document, D::kOption45Key, option45_);
  Json named = Json::array();
  // The last pair that can be read is 65534 and 65535; the next step gives 65536 and ends the
  // loop. The 32-bit counter matters here, as a 16-bit one would wrap to 0.
  for (int32_t tag = 0; tag + 1 <= 65535; tag += 2) {
    std::string name;
    std::string text;
    // A missing name ends the list, while a name without a text is only skipped and the pairs
    // after it are still saved.
    if (!namedTexts_.TryGetString(tag, name)) break;
    if (!namedTexts_.TryGetString(tag + 1, text)) continue;
    Json element = Json::object();
    element[std::string(D::kNameKey)] = std::move(name);
    element[std::string(D::kTextKey)] = std::move(text);
    named.push_back(std::move(element));
  }
  document[std::string(D::kNamedTextsKey)] = std::move(named);
  H::PutString(document, D::kLabelKey, label_);
  H::PutInt32(document, D::kOption10Key, option10_.load());
  H::PutInt32(document, D::kOption11Key, option11_.load());
  H::PutInt32(document, D::kOption12Key, option12_.load());
  H::PutInt32(document, D::kOption47Key, option47_.load());
  H::PutBool(document, D::kOption48Key, Option48_.load());
  H::PutBool(document, D::kOption57Key, option57_.load());
  H::PutBool(document, D::kOption60Key, option60_.load());
}

void SettingsController::LoadFromJson(const Json& document) {
  ReentrantLockGuard guard(lock_, true);
  DocumentValues values = CheckDocument(document, false, false, false);
  ApplyDocument(values, {}, false);
}

std::string SettingsController::SaveToText() const {
  Json document = Json::object();
  {
    // One lock spans both steps, so the entries and the other members come from the same state;
    // SaveToJson takes the lock again inside it. The dump runs after release because the document
    // is a local copy.
    ReentrantLockGuard guard(lock_, true);
    document[std::string(D::kHostEntriesKey)] = hostEntries_->ToJson();
    SaveToJson(document);
  }
  std::string text = document.dump();
  log_.Trace(SettingsLog::kSettings, "saved the settings document, {0} characters", text.size());
  return text;
}

std::string SettingsController::SaveProfileText(std::string_view profile, bool skipFlags) const {
  Json document = Json::object();
  {
    ReentrantLockGuard guard(lock_, true);
    document[std::string(D::kHostEntriesKey)] = hostEntries_->ToJson(profile, skipFlags);
    SaveToJson(document);
  }
  std::string text = document.dump();
  log_.Trace(SettingsLog::kSettings, "saved the settings document of profile {0}, {1} characters", profile,
             text.size());
  return text;
}

SettingsController& SettingsController::LoadFromText(std::string_view text) {
  // Parsing needs no controller state, so it is done before the lock is taken and a malformed text
  // fails without waiting for it.
  const Json document = ParseDocument(text);
  ReentrantLockGuard guard(lock_, true);
  DocumentValues values = CheckDocument(document, true, false, false);
  ApplyDocument(values, {}, false);
  return *this;
}

SettingsController& SettingsController::ReplaceFromText(std::string_view text) {
  const Json document = ParseDocument(text);
  ReentrantLockGuard guard(lock_, true);
  DocumentValues values = CheckDocument(document, true, false, false);
  // If the document has no entry array, nothing is loaded afterwards and the list stays empty.
  ClearHostEntries(false);
  ApplyDocument(values, {}, false);
  return *this;
}

SettingsController& SettingsController::LoadProfileText(std::string_view profile, std::string_view text,
                                                        bool keepNotifications) {
  const Json document = ParseDocument(text);
  ReentrantLockGuard guard(lock_, true);
  // The reentrant lock lets a Changed handler arrive here on the thread that is applying a preset.
  // Going on would let QuietScope clear the applying state before the preset has finished. The
  // text is parsed before this test, so a malformed one throws even then.
  if (applying_) {
    log_.Trace(SettingsLog::kSettings, "profile {0} not loaded: settings are being applied", profile);
    return *this;
  }
  // An empty profile name would select the list's plain load; the default profile's name says the same.
  const std::string name = profile.empty() ? std::string(HostSettingsList::kDefaultProfileName) : std::string(profile);
  // keepNotifications is also passed as skipFlags, here and to ApplyDocument: a quiet load takes
  // the entries' flags from the document, a load that keeps notifications leaves them out. Both
  // calls must get the same value, or flags would be applied unchecked.
  DocumentValues values = CheckDocument(document, true, true, keepNotifications);
  // Declared after the guard, so it is destroyed first and the applying state is cleared while the
  // lock is still held.
  QuietScope quiet(*this, !keepNotifications);
  ApplyDocument(values, name, keepNotifications);
  return *this;
}

SettingsController& SettingsController::ImportText(std::string_view text, bool takeAll, bool removeMissing) {
  Json document = ParseDocument(text);
  ReentrantLockGuard guard(lock_, true);

  // Check everything before the first change.
  std::optional<Json> entries;
  if (const Json* array = Member(document, D::kHostEntriesKey)) {
    if (array->is_array()) {
      CheckHostEntries(*array, false);
      entries = *array;
    }
    document.erase(std::string(D::kHostEntriesKey));
  }
  std::optional<std::vector<std::pair<std::string, std::string>>> named;
  if (const Json* array = Member(document, D::kNamedTextsKey)) {
    if (array->is_array()) named = ReadNamedTexts(*array);
    // Removed so that CheckDocument leaves namedTexts unset; otherwise ApplyDocument would replace
    // the merged list with the document's own. The pairs were copied before, as the erase
    // invalidates the pointer.
    document.erase(std::string(D::kNamedTextsKey));
  }
  DocumentValues values = CheckDocument(document, false, false, false);
  // Named texts merge by name into the current ones; the merged list must still fit a property list.
  std::optional<foundation::PropertyList> mergedNamed;
  if (named) {
    auto merged = GetNamedTexts();
    for (const auto& item : *named) {
      const std::string& name = item.first;
      const std::string& text = item.second;
      // Names added earlier in this loop are found too, so the last text of a repeated name
      // counts. With a=1 held and a=2, b=3, b=4 imported, the result is a=2, b=4.
      auto found = std::find_if(merged.begin(), merged.end(), [&](const auto& pair) { return pair.first == name; });
      if (found == merged.end()) {
        log_.Trace(SettingsLog::kServer, "import adds named text {0}", name);
        merged.emplace_back(name, text);
      } else {
        log_.Trace(SettingsLog::kServer, "import changes named text {0}", name);
        found->second = text;
      }
    }
    mergedNamed = ReadMember(D::kNamedTextsKey, [&] {
      foundation::PropertyList list;
      int32_t tag = 0;
      for (const auto& [name, text] : merged) {
        list.AddString(tag++, name);
        list.AddString(tag++, text);
      }
      return list;
    });
  }

  const std::string defaultProfile(HostSettingsList::kDefaultProfileName);
  // Starts with the id of each default-profile entry held before the import, and matches are
  // struck off below. Without an entry array nothing is struck off, so removeMissing then removes
  // them all.
  std::vector<std::string> missing;
  for (const auto& entry : hostEntries_->Snapshot()) {
    if (HostSettingsList::BelongsTo(*entry, defaultProfile)) missing.push_back(entry->InstanceId());
  }
  if (entries) {
    // A temporary list turns the JSON into entries, so they can be compared one by one before the
    // controller's own list is touched.
    HostSettingsList imported;
    imported.LoadJson(*entries);
    for (const auto& entry : imported.Snapshot()) {
      const std::string id = entry->InstanceId();
      if (id.empty() || entry->Host().empty() || entry->Text1().empty()) {
        log_.Trace(SettingsLog::kServer, "import skips an incomplete host entry {0}", entry->Text1());
        continue;
      }
      std::shared_ptr<HostSettings> match;
      // The snapshot is taken anew for each imported entry, so entries added earlier in this
      // import are compared as well.
      for (const auto& own : hostEntries_->Snapshot()) {
        if (HostSettingsList::BelongsTo(*own, defaultProfile) && own->Text1() == entry->Text1() &&
            own->Endpoint() == entry->Endpoint()) {
          match = own;
          break;
        }
      }
      if (!match) {
        log_.Trace(SettingsLog::kServer, "import adds host entry {0} {1}", entry->Text1(), entry->Endpoint());
        auto added = AddHostEntry(defaultProfile, entry->Host(), entry->Port(), entry->Text1(), 1, -1);
        // The document's identity, unless an entry here already has it (two entries must never share one).
        if (!hostEntries_->FindById(id)) added->SetInstanceId(id);
      } else {
        log_.Trace(SettingsLog::kServer, "import keeps host entry {0} {1}", entry->Text1(), entry->Endpoint());
        std::erase(missing, match->InstanceId());
      }
    }
  }
  if (removeMissing) {
    for (const auto& id : missing) {
      log_.Trace(SettingsLog::kServer, "import removes host entry {0}", id);
      hostEntries_->RemoveById(id);
    }
  }
  if (mergedNamed) SetNamedTexts(*mergedNamed);
  // Both values are read before ApplyDocument overwrites them and are put back through their
  // setters. A differing Label therefore raises its code twice, once for the document's text and
  // once for the return. Option47 is read without the lock, so other threads can briefly see the
  // document's value.
  const std::string keptLabel = label_;
  const int32_t keptOption47 = option47_.load();
  ApplyDocument(values, {}, false);
  if (!takeAll) {
    SetLabel(keptLabel);
    SetOption47(keptOption47);
  }
  return *this;
}

}  // namespace tarvex::settings
