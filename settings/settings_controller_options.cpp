// The controller's session options, feature-flag tables, tagged items, kind texts, host description and
// local addresses.
#include <algorithm>
#include <cstring>
#include <exception>
#include <span>

#include "foundation/common/ascii_case.h"
#include "foundation/config/config_identity.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/platform/platform_info.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "platform/netif/network_interfaces.h"
#include "settings/extended_settings.h"
#include "settings/host_info_holder.h"
#include "settings/settings_controller.h"
#include "settings/settings_log.h"
#include "settings/settings_row_names.h"
#include "settings/settings_tables.h"

namespace tarvex::settings {

using foundation::ReentrantLockGuard;

// The two constants are declared separately but must agree. Changing only one of them stops the
// build here.
static_assert(ExtendedSettings::kGuidSuffix == SettingsController::kIdentitySuffix);

// Defines a getter and setter pair for a field named after the option with an underscore added.
// The getter copies the value while the lock is held, so a reader cannot see a half-moved string
// or vector. These setters compare nothing and send no change code.
#define TARVEX_DEFINE_LOCKED(Type, Name)                 \
  Type SettingsController::Name() const {                \
    ReentrantLockGuard guard(lock_, true);               \
    return Name##_;                                      \
  }                                                      \
  void SettingsController::Set##Name(Type value) {       \
    ReentrantLockGuard guard(lock_, true);               \
    Name##_ = std::move(value);                          \
  }
#define TARVEX_DEFINE_TEXT(Name) TARVEX_DEFINE_LOCKED(std::string, Name)
#define TARVEX_DEFINE_BYTES(Name) TARVEX_DEFINE_LOCKED(std::vector<uint8_t>, Name)
// Only the pointer is copied under the lock. The object behind it is shared with the caller and
// not protected by it.
#define TARVEX_DEFINE_OBJECT(Name) TARVEX_DEFINE_LOCKED(std::shared_ptr<void>, Name)
TARVEX_PLAIN_TEXT_OPTIONS(TARVEX_DEFINE_TEXT)
TARVEX_BYTES_OPTIONS(TARVEX_DEFINE_BYTES)
TARVEX_OBJECT_OPTIONS(TARVEX_DEFINE_OBJECT)
#undef TARVEX_DEFINE_TEXT
#undef TARVEX_DEFINE_BYTES
#undef TARVEX_DEFINE_OBJECT
#undef TARVEX_DEFINE_LOCKED

void SettingsController::SetOption06(int32_t value) {
  // Only 0 and 2 are accepted. Any other value, 1 included, is dropped silently and the old one
  // stays.
  if (value == 0 || value == 2) option06_.store(value);
}

void SettingsController::SetOption07(int32_t value) {
  if (value == 0 || value == 2) option07_.store(value);
}

void SettingsController::SetOption08(int32_t value) {
  // The cast folds both range checks into one: -1 becomes 4294967295 and fails like 3 does,
  // leaving 0, 1 and 2.
  if (static_cast<uint32_t>(value) < 3) option08_.store(value);
}

// Compares and stores in one locked step, so two threads setting the same new value produce one
// notification. The lock is released before NotifyChanged so that this function does not make
// other threads wait on whatever the notification runs; it is reentrant, though, and stays held if
// the caller already had it.
void SettingsController::SetNotifyingInt(std::atomic<int32_t>& field, int32_t value, int32_t code) {
  {
    ReentrantLockGuard guard(lock_, true);
    if (field.load() == value) return;
    field.store(value);
  }
  NotifyChanged(code);
}

void SettingsController::SetNotifyingFlag(std::atomic<bool>& field, bool value, int32_t code) {
  {
    ReentrantLockGuard guard(lock_, true);
    // Setting the current value again ends here without a code, so repeated loads of the same flag
    // stay silent.
    if (field.load() == value) return;
    field.store(value);
  }
  NotifyChanged(code);
}

void SettingsController::SetOption10(int32_t value) {
  // A value outside 0 to 2 is ignored before the lock is taken. A document with Option10 set to 7
  // therefore loads without an error and leaves the old value.
  if (static_cast<uint32_t>(value) >= 3) return;
  SetNotifyingInt(option10_, value, 9);
}

// These setters have no range check of their own. The last argument is the change code, which
// observers use to tell the options apart, so it has to stay distinct and stable.
void SettingsController::SetOption11(int32_t value) { SetNotifyingInt(option11_, value, 10); }
void SettingsController::SetOption12(int32_t value) { SetNotifyingInt(option12_, value, 11); }
void SettingsController::SetOption47(int32_t value) { SetNotifyingInt(option47_, value, 45); }
void SettingsController::SetOption57(bool value) { SetNotifyingFlag(option57_, value, 302); }
void SettingsController::SetOption60(bool value) { SetNotifyingFlag(option60_, value, 305); }

std::string SettingsController::Option45() const {
  ReentrantLockGuard guard(lock_, true);
  return option45_;
}

// An unknown name is dropped without an error or a code, so a caller who needs to know has to read
// Option45 afterwards. The lookup must come before the move, which empties the argument.
void SettingsController::SetOption45(std::string value) {
  {
    ReentrantLockGuard guard(lock_, true);
    if (option45_ == value) return;
    // Before the first preset there is no list to check against: nothing is accepted then.
    if (!numericEntries_ || !numericEntries_->Find(value)) return;
    option45_ = std::move(value);
  }
  NotifyChanged(47);
}

std::string SettingsController::InstallationNumber() const {
  ReentrantLockGuard guard(lock_, true);
  return installationNumber_;
}

void SettingsController::SetInstallationNumber(std::string value) {
  {
    ReentrantLockGuard guard(lock_, true);
    if (installationNumber_ == value) return;
    installationNumber_ = std::move(value);
    // Passed on while the lock is still held, so two threads cannot leave the controller and
    // ConfigIdentity with different numbers. The member is used because the argument has been
    // moved from by now.
    foundation::ConfigIdentity::Instance().SetNumber(installationNumber_);
  }
  NotifyChanged(304);
}

// Changes only the controller's copy: ConfigIdentity is not told and no code is sent. Setting the
// same text with SetInstallationNumber afterwards counts as no change and passes nothing on
// either.
void SettingsController::SetInstallationNumberQuietly(std::string value) {
  ReentrantLockGuard guard(lock_, true);
  installationNumber_ = std::move(value);
}

// Hands out a shared, read-only snapshot. It stays valid and unchanged for its holder after a new
// table is set, and it can be null, which TableEntry reads as all off.
std::shared_ptr<const std::vector<uint8_t>> SettingsController::FlagTableA() const {
  ReentrantLockGuard guard(lock_, true);
  return flagTableA_;
}

std::shared_ptr<const std::vector<uint8_t>> SettingsController::FlagTableB() const {
  ReentrantLockGuard guard(lock_, true);
  return flagTableB_;
}

void SettingsController::SetFlagTableA(std::vector<uint8_t> table) {
  // The allocation is done before locking, so the lock covers only the pointer swap. Tables are
  // replaced whole and not edited in place, which is what keeps snapshots already handed out
  // stable.
  auto snapshot = std::make_shared<const std::vector<uint8_t>>(std::move(table));
  ReentrantLockGuard guard(lock_, true);
  flagTableA_ = std::move(snapshot);
}

void SettingsController::SetFlagTableB(std::vector<uint8_t> table) {
  auto snapshot = std::make_shared<const std::vector<uint8_t>>(std::move(table));
  ReentrantLockGuard guard(lock_, true);
  flagTableB_ = std::move(snapshot);
}

bool SettingsController::TableEntry(const std::shared_ptr<const std::vector<uint8_t>>& table, int32_t feature) {
  // The tests run left to right, so the table is indexed only when it exists and the feature lies
  // inside it. A null table, a negative number or one past the end reads as off; with 3 bytes,
  // feature 3 is off. Any nonzero byte counts as on.
  return table && feature >= 0 && static_cast<size_t>(feature) < table->size() && (*table)[feature] != 0;
}

// Takes a new snapshot per call, so two calls may see different tables. Code that needs several
// flags to agree should hold one snapshot, as BuildTaggedItems does.
bool SettingsController::FlagA(int32_t feature) const { return TableEntry(FlagTableA(), feature); }
bool SettingsController::FlagB(int32_t feature) const { return TableEntry(FlagTableB(), feature); }

foundation::PropertyList SettingsController::FlagList(const std::shared_ptr<const std::vector<uint8_t>>& table,
                                                      int32_t last) {
  foundation::PropertyList list;
  // Numbering starts at 1, so index 0 is not reported. The list runs to last even if the table is
  // shorter or null, with false for what it does not hold.
  for (int32_t feature = 1; feature <= last; ++feature) list.AddBool(feature, TableEntry(table, feature));
  return list;
}

foundation::PropertyList SettingsController::FlagListA() const { return FlagList(FlagTableA(), kFlagTableASize - 1); }
foundation::PropertyList SettingsController::FlagListB() const { return FlagList(FlagTableB(), kFlagTableBSize - 1); }

namespace {

// Shifting makes the byte order independent of the processor: 0x00020002 gives 02 00 02 00.
std::vector<uint8_t> LittleEndian(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

}  // namespace

// Builds four items in a fixed order, whatever the flags say. The upper half of the mask tells
// which features are on, the lower half which of them are also active. With only feature 1 on and
// Option13 at 1 the mask is 0x20002. The value of a feature that is off goes out as zero.
std::array<TaggedBytes, 4> SettingsController::BuildTaggedItems() const {
  const auto table = FlagTableA();
  const uint32_t word = static_cast<uint32_t>(HostInfoHolder::Instance().Value());
  uint32_t mask = 0;
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
  if (TableEntry(table, 15)) {
    mask |= 0x10000;
    // With the feature on, Option40 is sent even when Option41 is not 1. Only the low mask bit
    // needs both.
    a = Option40();
    if (Option41() == 1 && a != 0) mask |= 0x1;
  }
  if (TableEntry(table, 1)) {
    mask |= 0x20000;
    b = Option13();
    if (b == 1) mask |= 0x2;
  }
  if (TableEntry(table, 3)) {
    mask |= 0x40000;
    c = Option14();
    if (c == 1) mask |= 0x4;
  }
  // The last item is eight bytes long: the host word first, then the mask.
  std::vector<uint8_t> header = LittleEndian(word);
  const auto maskBytes = LittleEndian(mask);
  header.insert(header.end(), maskBytes.begin(), maskBytes.end());
  return {TaggedBytes{32, LittleEndian(static_cast<uint32_t>(a))}, TaggedBytes{5, LittleEndian(static_cast<uint32_t>(b))},
          TaggedBytes{7, LittleEndian(static_cast<uint32_t>(c))}, TaggedBytes{40, std::move(header)}};
}

std::string SettingsController::KindText(int32_t kind) {
  // The range check protects the table index. Other kinds get a readable fallback, such as Kind 7
  // or Kind -1.
  if (kind >= 0 && kind <= 3) return std::string(kKindTexts[kind]);
  return "Kind " + std::to_string(kind);
}

// Writes eight members into the caller's document, replacing those with the same keys and leaving
// others alone. The version and the GUID text each go under two keys, and the number is written as
// text.
void SettingsController::DescribeHost(Json& document, const foundation::PlatformInfo& platform,
                                      const SettingsController& controller, const ExtendedSettings& extended) {
  const std::string version = foundation::IosEnvironment::Version().ToString(3);
  const std::string guidText = extended.GuidText();
  document[std::string(kDescribeKeys[0])] = version;
  document[std::string(kDescribeKeys[1])] = version;
  document[std::string(kDescribeKeys[2])] = SettingsPlatformFacts::Text1(platform);
  document[std::string(kDescribeKeys[3])] = SettingsPlatformFacts::Text2(platform);
  document[std::string(kDescribeKeys[4])] = guidText;
  document[std::string(kDescribeKeys[5])] = guidText;
  document[std::string(kDescribeKeys[6])] = std::to_string(SettingsPlatformFacts::Number(platform));
  document[std::string(kDescribeKeys[7])] = controller.InstallationNumber();
}

namespace {

bool MatchesAny(std::string_view name, std::span<const std::string_view> table) {
  // An empty name matches nothing, even if a table had an empty entry.
  if (name.empty()) return false;
  return std::any_of(table.begin(), table.end(),
                     [&](std::string_view entry) { return foundation::EqualsIgnoringAsciiCase(name, entry); });
}

}  // namespace

bool SettingsController::IsExcludedInterfaceName(std::string_view name) {
  return MatchesAny(name, SettingsTables::ExcludedInterfaceNames);
}

bool SettingsController::IsVirtualInterface(const platform::NetworkInterface& entry) {
  // The reported kind is enough on its own. The name table catches interfaces that are virtual but
  // reported under another kind.
  if (entry.kind == platform::InterfaceKind::kTunnel || entry.kind == platform::InterfaceKind::kPpp) return true;
  return MatchesAny(entry.name, SettingsTables::VirtualInterfaceNames);
}

// Filters the interfaces, then joins their addresses with all IPv4 before all IPv6, each group in
// the order of the input. It takes the list as an argument, so it can be run on made-up
// interfaces.
std::string SettingsController::LocalAddressesOf(const std::vector<platform::NetworkInterface>& interfaces) const {
  std::vector<std::string> v4;
  std::vector<std::string> v6;
  for (const auto& entry : interfaces) {
    // An unknown status is treated like up, so only interfaces reported in some other state are
    // skipped.
    if (entry.status != platform::InterfaceStatus::kUp && entry.status != platform::InterfaceStatus::kUnknown)
      continue;
    if (entry.kind == platform::InterfaceKind::kLoopback || IsExcludedInterfaceName(entry.name)) continue;
    const bool isVirtual = IsVirtualInterface(entry);
    std::string usable;
    if (isVirtual) {
      for (const auto& address : entry.addresses) {
        // A virtual interface needs at least one address that is neither loopback nor IPv6
        // link-local; without one it is skipped entirely. An IPv4 link-local address does count.
        if (address.IsLoopback() || (address.isV6 && address.IsLinkLocal())) continue;
        usable = address.Text();
        break;
      }
      if (usable.empty()) continue;
    }
    const std::string note = isVirtual ? "virtual, reached at " + usable : std::string("physical");
    for (const auto& address : entry.addresses) {
      // Loopback addresses can also sit on interfaces of another kind, which the check by kind
      // above lets through.
      if (address.IsLoopback()) continue;
      const std::string text = address.Text();
      if (!address.isV6) {
        log_.Trace(SettingsLog::kSettings, "local address {0} on {1}, status {2}, {3}", text, entry.name,
                   entry.status, note);
        v4.push_back(text);
      } else if (isVirtual && address.IsLinkLocal()) {
        // Link-local IPv6 is dropped for virtual interfaces only. On a physical one it is kept and
        // joins the result.
        log_.Trace(SettingsLog::kSettings, "link-local {0} on virtual {1} left out", text, entry.name);
      } else {
        // The text form carries no scope id.
        log_.Trace(SettingsLog::kSettings, "local address {0} on {1}, link-local {2}", text, entry.name,
                   address.IsLinkLocal());
        v6.push_back(text);
      }
    }
  }
  std::string joined;
  v4.insert(v4.end(), v6.begin(), v6.end());
  for (const auto& text : v4) {
    // The separator goes before each address but the first, so the text has none at either end and
    // is empty when no address is left.
    if (!joined.empty()) joined += kAddressSeparator;
    joined += text;
  }
  return joined;
}

std::string SettingsController::LocalAddresses() const {
  std::vector<platform::NetworkInterface> interfaces;
  try {
    interfaces = platform::ListNetworkInterfaces();
  } catch (const std::exception& e) {
    // A failed listing is only logged. The caller then gets an empty text, the same as for a
    // device without usable addresses.
    log_.Trace(SettingsLog::kSettings, "network interfaces unavailable: {0}", std::string(e.what()));
  }
  return LocalAddressesOf(interfaces);
}

}  // namespace tarvex::settings
