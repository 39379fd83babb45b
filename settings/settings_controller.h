#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/common/property_list.h"
#include "foundation/shared/reentrant_lock.h"
#include "foundation/config/guid.h"
#include "foundation/logging/log_source.h"
#include "settings/endpoint_entry.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/numeric_settings_list.h"
#include "settings/settings_json.h"
#include "settings/view_settings_list.h"

namespace tarvex::foundation {
class PlatformInfo;
}
namespace tarvex::platform {
struct NetworkInterface;
}
namespace tarvex::messaging {
class ProviderRegistry;
}

namespace tarvex::settings {

class ExtendedSettings;

// The session options of the controller by kind of value and setter (see SettingsController). Each list
// names the options; the accessors are `T OptionNN() const` and `void SetOptionNN(T)`.
#define TARVEX_PLAIN_INT_OPTIONS(X)                                                                      \
  X(Option02) X(Option05) X(Option13) X(Option14) X(Option28) X(Option29) X(Option34) X(Option40)         \
  X(Option41) X(Option52) X(Option53) X(Option54) X(Option55) X(Option58)
#define TARVEX_PLAIN_FLAG_OPTIONS(X)                                                                     \
  X(Option03) X(Option04) X(Option15) X(Option16) X(Option17) X(Option18) X(Option22) X(Option24)         \
  X(Option25) X(Option26) X(Option30) X(Option31) X(Option35) X(Option36) X(Option44) X(Option48)         \
  X(Option49) X(Option50) X(Option51) X(Option56)
#define TARVEX_PLAIN_TEXT_OPTIONS(X) X(Option23) X(Option32) X(Option37) X(Option38) X(Option39) X(Option42) X(Option43)
#define TARVEX_BYTES_OPTIONS(X) X(Option01) X(Option09) X(Option27) X(Option33)
#define TARVEX_OBJECT_OPTIONS(X) X(Option19) X(Option20) X(Option21)

// Four bytes of a tagged item value or eight of its header.
struct TaggedBytes {
  uint16_t tag = 0;
  std::vector<uint8_t> bytes;
  friend bool operator==(const TaggedBytes&, const TaggedBytes&) = default;
};

// The hub of the host settings: it holds the host entry list, the view and numeric settings, the endpoint
// entry, the named texts, the label, the installation identity and the session options, and turns every change code that reaches NotifyChanged into
// Changed (at once, on the caller's thread) and Settled (on its change worker, with the last code of a
// burst, once the settle window has passed without a further change; 500 ms by default).
//
// Precedence of the pending code: a new code replaces it, except that the generic codes 91, 92 and 93 never
// replace a pending one. While a preset or a quiet load applies settings, codes still raise Changed but
// are not stored.
//
// The change worker is a thread of its own, started by the first stored change; it waits on a stop and a
// changed signal. An exception from a Settled handler is logged and the worker goes on. Dispose stops it
// after it has handed over a pending code, waiting at most the dispose limit (30 s by default); the
// destructor disposes. Events are raised with no lock held.
//
// A preset (ApplyPreset) creates the view and numeric stores and the feature-flag tables; before the first
// one they are null, and the members that need them answer as for an empty store. Presets, view presets and
// Reset run under the controller's lock, so readers of the options never see a half-written preset; the
// changes a preset causes reach Changed while it holds that lock.
class SettingsController {
 private:
  // Declared first: Settled refers into it.
  struct Core;
  std::shared_ptr<Core> core_;

 public:
  static constexpr int32_t kNoChange = -9999;
  static constexpr int32_t kNotFound = HostSettingsList::kNotFound;
  static constexpr std::chrono::milliseconds kSettleWindow{500};
  static constexpr std::chrono::milliseconds kDisposeWait{30000};
  // The identity text is the GUID's standard form inside these two texts.
  static constexpr std::string_view kIdentityPrefix = "{";
  static constexpr std::string_view kIdentitySuffix = "}";

  foundation::Event<int32_t> Changed;
  foundation::Event<int32_t>& Settled;

  explicit SettingsController(std::chrono::milliseconds settleWindow = kSettleWindow,
                              std::chrono::milliseconds disposeWait = kDisposeWait);
  ~SettingsController();
  SettingsController(const SettingsController&) = delete;
  SettingsController& operator=(const SettingsController&) = delete;

  // The process-wide default controller, made on first use (safe when first uses race).
  static std::shared_ptr<SettingsController> Instance();
  // Forgets the default controller; the next Instance() makes a new one.
  static void ResetInstance();

  void NotifyChanged(int32_t code);
  // Hands the pending code (kNoChange when none) to ProcessChange at once.
  void FlushPendingChange();
  // Raises Settled with the code when it has handlers; a handler's exception reaches the caller.
  void ProcessChange(int32_t code);
  void Dispose();
  bool IsDisposed() const;

  // Sets or clears the applying state (presets and quiet loads): codes are then not stored.
  void SetApplying(bool applying);

  std::shared_ptr<HostSettingsList> HostEntries() const;
  EndpointEntry& Endpoint() { return endpointEntry_; }

  std::string Label() const;
  // Raises 1 when the text differs.
  void SetLabel(std::string label);

  // Names and texts as a property list: name i at tag 2i, its text at 2i + 1, from tag 0 without gaps.
  foundation::PropertyList NamedTexts() const;
  // Raises 49 when the encoded list differs.
  void SetNamedTexts(const foundation::PropertyList& texts);
  // The pairs in stored order up to the first missing item; of a repeated name the first text counts.
  std::vector<std::pair<std::string, std::string>> GetNamedTexts() const;
  void SetNamedTexts(const std::vector<std::pair<std::string, std::string>>& texts);

  foundation::Guid IdentityGuid() const;
  std::string IdentityText() const;
  // A text that parses as a GUID and differs is stored, written to the configuration store's identity and
  // raises 28; any other text changes nothing.
  void SetIdentityText(std::string_view text);
  // Stores a parsed GUID quietly (a profile load); any other text changes nothing.
  void LoadIdentityText(std::string_view text);

  // A new entry with the values set in this order, inserted at the index (below 0 or past the end appends).
  std::shared_ptr<HostSettings> AddHostEntry(std::string source, std::string host, int32_t port, std::string text,
                                             int32_t value6, int32_t index);
  void InsertHostEntry(std::shared_ptr<HostSettings> entry, int32_t index);
  int32_t RemoveHostEntry(const std::shared_ptr<HostSettings>& entry);
  // With notify false the list's 95 is not stored (it still raises Changed).
  void ClearHostEntries(bool notify);

  bool FixedFalseFlag() const { return false; }

  // --- Stores that the presets create (null before the first preset) --------------------------------
  std::shared_ptr<ViewSettingsList> Views() const;
  std::shared_ptr<ViewSettings> CurrentView() const;
  std::shared_ptr<NumericSettingsList> NumericEntries() const;

  // --- Presets -----------------------------------------------------------------------------------------
  // The preset words offered to HostInfoHolder (the first preset of the process decides it) and the labels.
  static constexpr int32_t kPresetWords[5] = {0x8031D, 0x2011, 0x2011, 0x2011, 0x80011};
  static constexpr std::string_view kLabelKind1 = "Basic host";
  static constexpr std::string_view kLabelKinds0And4 = "Host";
  static constexpr std::string_view kLabelKinds2And3 = "Managed host";
  static constexpr std::string_view kLabelViewPresetA = "Screen host";
  static constexpr int32_t kFlagTableASize = 68;
  static constexpr int32_t kFlagTableBSize = 61;

  // Stores the kind; kinds 0 to 4 then rebuild the stores and write the options they cover. Runs under the
  // controller's lock with the applying state set, so the changes it causes reach Changed but are not stored.
  void ApplyPreset(int32_t kind);
  // Stores the kind; 2 and 3 run view preset B, 7 view preset C, any other kind view preset A.
  void ApplyViewPreset(int32_t kind);
  // Applies the stored preset and view preset again and keeps InstallationNumber. Answers 0.
  int32_t Reset();
  int32_t PresetKind() const { return presetKind_.load(); }
  int32_t ViewPresetKind() const { return viewPresetKind_.load(); }

  // --- Row stores and the host description --------------------------------------------------------------
  // Registers the settings stores in this order: session options, view settings, status, host entries,
  // numeric settings, host information, string list. The extended settings store registers itself.
  static void RegisterProviders(messaging::ProviderRegistry& registry);
  static constexpr std::string_view kDescribeLabelKey = "Label";
  static constexpr std::string_view kDescribeArchitectureKey = "Architecture";
  // A JSON object: the label, the eight entries of DescribeHost and the platform's 16-bit value.
  std::string DescribeHostText() const;
  // KindText of the host options' current kind, and of 3.
  static std::string CurrentKindText();
  static std::string KindThreeText();

  // --- The host settings document (keys and layout in host_settings_document.h) -------------------------
  // Every load parses the text and checks the whole document first: a text that is not a JSON object, an
  // object anywhere in it that names a member twice, or any member that cannot be used, throws
  // JsonSettingsException (naming the member) and changes nothing. Only
  // then are the members applied through their setters, under the controller's lock, in one step.
  //
  // Members 2 to 13 (not the host entries) into the object, under the lock.
  void SaveToJson(Json& document) const;
  // Members 2 to 13 of the object; member 1 is ignored. Option57 and Option60 default to true, the rest to
  // their current values. Numeric entries need the stores of a preset (else std::logic_error, nothing changed).
  void LoadFromJson(const Json& document);
  // The whole document, with the default profile's host entries.
  std::string SaveToText() const;
  // Appends the document's host entries (HostSettingsList::LoadJson) and applies the rest.
  SettingsController& LoadFromText(std::string_view text);
  // LoadFromText in place of every host entry held: the entries are cleared quietly (ClearHostEntries(false))
  // only after the whole document has been checked, so a refused document leaves them all.
  SettingsController& ReplaceFromText(std::string_view text);
  // The document with the profile's host entries, their flags left out when skipFlags.
  std::string SaveProfileText(std::string_view profile, bool skipFlags) const;
  // Replaces the profile's host entries and applies the rest. Unless keepNotifications, the load runs in the
  // applying state (its change codes are not stored), which is cleared again on every path. While a preset
  // or another quiet load applies settings it loads nothing.
  SettingsController& LoadProfileText(std::string_view profile, std::string_view text, bool keepNotifications);
  // Merges a document into this controller: host entries of the default profile that are new by name and
  // endpoint are appended (with the document's InstanceId), and with removeMissing the default profile's
  // entries the document lacks are removed; named texts are merged by name; the other members are applied,
  // but unless takeAll the Label and Option47 keep their values.
  SettingsController& ImportText(std::string_view text, bool takeAll, bool removeMissing);

  // --- Session options ---------------------------------------------------------------------------------
  // Plain setters store; restricted ones ignore a value outside their set; notifying ones compare and store
  // under the lock and call NotifyChanged with their code after releasing it (equal or refused: nothing).
  // Scalars are atomics; texts, byte arrays, references and the flag tables are read and written under the
  // lock (the tables as immutable snapshots). A missing text reads as the empty text.
#define TARVEX_DECLARE_INT(Name) int32_t Name() const { return Name##_.load(); } void Set##Name(int32_t value) { Name##_.store(value); }
  TARVEX_PLAIN_INT_OPTIONS(TARVEX_DECLARE_INT)
#undef TARVEX_DECLARE_INT
#define TARVEX_DECLARE_FLAG(Name) bool Name() const { return Name##_.load(); } void Set##Name(bool value) { Name##_.store(value); }
  TARVEX_PLAIN_FLAG_OPTIONS(TARVEX_DECLARE_FLAG)
#undef TARVEX_DECLARE_FLAG
#define TARVEX_DECLARE_TEXT(Name) std::string Name() const; void Set##Name(std::string value);
  TARVEX_PLAIN_TEXT_OPTIONS(TARVEX_DECLARE_TEXT)
#undef TARVEX_DECLARE_TEXT
#define TARVEX_DECLARE_BYTES(Name) std::vector<uint8_t> Name() const; void Set##Name(std::vector<uint8_t> value);
  TARVEX_BYTES_OPTIONS(TARVEX_DECLARE_BYTES)
#undef TARVEX_DECLARE_BYTES
#define TARVEX_DECLARE_OBJECT(Name) std::shared_ptr<void> Name() const; void Set##Name(std::shared_ptr<void> value);
  TARVEX_OBJECT_OPTIONS(TARVEX_DECLARE_OBJECT)
#undef TARVEX_DECLARE_OBJECT

  // Restricted: 0 and 2 only (Option06, Option07); below 3 taken unsigned (Option08).
  int32_t Option06() const { return option06_.load(); }
  void SetOption06(int32_t value);
  int32_t Option07() const { return option07_.load(); }
  void SetOption07(int32_t value);
  int32_t Option08() const { return option08_.load(); }
  void SetOption08(int32_t value);

  // Notifying: Option10 (9, below 3 taken unsigned), Option11 (10), Option12 (11), Option47 (45),
  // Option57 (302), Option60 (305), Option45 (47, only a name that NumericEntries finds), InstallationNumber
  // (304, also written to the configuration identity).
  int32_t Option10() const { return option10_.load(); }
  void SetOption10(int32_t value);
  int32_t Option11() const { return option11_.load(); }
  void SetOption11(int32_t value);
  int32_t Option12() const { return option12_.load(); }
  void SetOption12(int32_t value);
  int32_t Option47() const { return option47_.load(); }
  void SetOption47(int32_t value);
  bool Option57() const { return option57_.load(); }
  void SetOption57(bool value);
  bool Option60() const { return option60_.load(); }
  void SetOption60(bool value);
  std::string Option45() const;
  void SetOption45(std::string value);
  std::string InstallationNumber() const;
  void SetInstallationNumber(std::string value);
  // Stores the text alone: no lock wait beyond the store, no identity write, no change code (profile loads).
  void SetInstallationNumberQuietly(std::string value);
  // Always false.
  bool Option46() const { return false; }

  // The feature-flag tables (index = feature number; entry 0 unused); null before a preset or a load.
  std::shared_ptr<const std::vector<uint8_t>> FlagTableA() const;
  std::shared_ptr<const std::vector<uint8_t>> FlagTableB() const;
  void SetFlagTableA(std::vector<uint8_t> table);
  void SetFlagTableB(std::vector<uint8_t> table);
  // The entry as a flag; false for a feature outside the table and before any table exists.
  bool FlagA(int32_t feature) const;
  bool FlagB(int32_t feature) const;
  // Features 1 to 67 (A) or 1 to 60 (B) as bool items tagged with the feature number, in order; a feature
  // that the table does not reach reads as false.
  foundation::PropertyList FlagListA() const;
  foundation::PropertyList FlagListB() const;

  // Tags 32, 5, 7 (4-byte values from Option40, Option13, Option14 when features 15, 1, 3 are set) and 40
  // (HostInfoHolder's value and the mask of what was set), little-endian.
  std::array<TaggedBytes, 4> BuildTaggedItems() const;

  static constexpr std::string_view kKindTexts[4] = {"None", "Standard", "Managed", "Supervised"};
  // One fixed text for kinds 0 to 3, else "Kind <n>".
  static std::string KindText(int32_t kind);

  // Keys of the host description's eight entries, in order.
  static constexpr std::string_view kDescribeKeys[8] = {"Version", "ProductVersion", "Os", "OsName",
                                                         "ModeIdentity", "ModeIdentityText", "Platform",
                                                         "InstallationNumber"};
  // Writes the host version (three parts) twice, platform texts 1 and 2, the extended settings' GuidText
  // twice, the platform number as decimal text and the controller's InstallationNumber.
  static void DescribeHost(Json& document, const foundation::PlatformInfo& platform,
                           const SettingsController& controller, const ExtendedSettings& extended);

  static constexpr std::string_view kAddressSeparator = ", ";
  // The device's usable addresses (IPv4 first), joined with kAddressSeparator. Never throws: a failure of
  // the interface walk is logged and ends it.
  std::string LocalAddresses() const;
  // The same over a given interface list.
  std::string LocalAddressesOf(const std::vector<platform::NetworkInterface>& interfaces) const;
  // Whole-name matches of the fixed tables, ignoring ASCII case.
  static bool IsExcludedInterfaceName(std::string_view name);
  static bool IsVirtualInterface(const platform::NetworkInterface& entry);

 private:
  struct DocumentValues;
  // Reads every member of the document into values (nothing changes); throws for an unusable member. The
  // host entry array is checked as HostSettingsList::LoadJson reads it, or as LoadProfileJson with skipFlags.
  DocumentValues CheckDocument(const Json& document, bool entries, bool profileEntries, bool skipFlags) const;
  void ApplyDocument(DocumentValues& values, std::string_view profile, bool skipFlags);
  // Replaces one of the stores: stops forwarding the old one's changes and forwards the new one's.
  template <class Store>
  void ReplaceStore(std::shared_ptr<Store>& field, foundation::EventToken& token, std::shared_ptr<Store> store);
  void RunPreset(int32_t kind);
  void RunViewPreset(int32_t kind);
  void SetTableEntries(std::shared_ptr<const std::vector<uint8_t>>& table, int32_t size,
                       std::initializer_list<int32_t> features);
  void SetNotifyingInt(std::atomic<int32_t>& field, int32_t value, int32_t code);
  void SetNotifyingFlag(std::atomic<bool>& field, bool value, int32_t code);
  static bool TableEntry(const std::shared_ptr<const std::vector<uint8_t>>& table, int32_t feature);
  static foundation::PropertyList FlagList(const std::shared_ptr<const std::vector<uint8_t>>& table, int32_t last);

 private:
  const std::chrono::milliseconds settleWindow_;
  const std::chrono::milliseconds disposeWait_;
  mutable foundation::ReentrantLock lock_;
  std::thread worker_;        // guarded by lock_
  bool disposed_ = false;     // guarded by lock_
  bool applying_ = false;     // guarded by lock_
  EndpointEntry endpointEntry_;
  std::shared_ptr<HostSettingsList> hostEntries_;  // guarded by lock_
  foundation::EventToken hostEntriesToken_;        // guarded by lock_
  foundation::PropertyList namedTexts_;  // guarded by lock_
  std::string label_;                    // guarded by lock_
  foundation::Guid identityGuid_;        // guarded by lock_
  foundation::LogSource log_;

  std::shared_ptr<ViewSettingsList> views_;                  // guarded by lock_
  foundation::EventToken viewsToken_;                        // guarded by lock_
  std::shared_ptr<ViewSettings> currentView_;                // guarded by lock_
  std::shared_ptr<NumericSettingsList> numericEntries_;      // guarded by lock_
  foundation::EventToken numericEntriesToken_;               // guarded by lock_
  std::atomic<int32_t> presetKind_{0};
  std::atomic<int32_t> viewPresetKind_{0};

#define TARVEX_DEFINE_INT(Name) std::atomic<int32_t> Name##_{0};
  TARVEX_PLAIN_INT_OPTIONS(TARVEX_DEFINE_INT)
#undef TARVEX_DEFINE_INT
#define TARVEX_DEFINE_FLAG(Name) std::atomic<bool> Name##_{false};
  TARVEX_PLAIN_FLAG_OPTIONS(TARVEX_DEFINE_FLAG)
#undef TARVEX_DEFINE_FLAG
  // Guarded by lock_:
#define TARVEX_DEFINE_TEXT(Name) std::string Name##_;
  TARVEX_PLAIN_TEXT_OPTIONS(TARVEX_DEFINE_TEXT)
#undef TARVEX_DEFINE_TEXT
#define TARVEX_DEFINE_BYTES(Name) std::vector<uint8_t> Name##_;
  TARVEX_BYTES_OPTIONS(TARVEX_DEFINE_BYTES)
#undef TARVEX_DEFINE_BYTES
#define TARVEX_DEFINE_OBJECT(Name) std::shared_ptr<void> Name##_;
  TARVEX_OBJECT_OPTIONS(TARVEX_DEFINE_OBJECT)
#undef TARVEX_DEFINE_OBJECT
  std::string option45_;                                       // guarded by lock_
  std::string installationNumber_;                             // guarded by lock_
  std::shared_ptr<const std::vector<uint8_t>> flagTableA_;     // guarded by lock_
  std::shared_ptr<const std::vector<uint8_t>> flagTableB_;     // guarded by lock_
  std::atomic<int32_t> option06_{0};
  std::atomic<int32_t> option07_{0};
  std::atomic<int32_t> option08_{0};
  std::atomic<int32_t> option10_{0};
  std::atomic<int32_t> option11_{0};
  std::atomic<int32_t> option12_{0};
  std::atomic<int32_t> option47_{0};
  std::atomic<bool> option57_{false};
  std::atomic<bool> option60_{false};
  // Written by the presets only; nothing reads it.
  std::atomic<bool> spareFlag_{false};
};

}  // namespace tarvex::settings
