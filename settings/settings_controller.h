#pragma once

#include <chrono>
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

namespace tarvex::settings {

// The hub of the host settings: it holds the host entry list, the endpoint entry, the named texts, the
// label and the installation identity, and turns every change code that reaches NotifyChanged into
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

  std::shared_ptr<HostSettingsList> HostEntries() const { return hostEntries_; }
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

 private:
  const std::chrono::milliseconds settleWindow_;
  const std::chrono::milliseconds disposeWait_;
  mutable foundation::ReentrantLock lock_;
  std::thread worker_;        // guarded by lock_
  bool disposed_ = false;     // guarded by lock_
  bool applying_ = false;     // guarded by lock_
  EndpointEntry endpointEntry_;
  std::shared_ptr<HostSettingsList> hostEntries_;
  foundation::EventToken hostEntriesToken_;
  foundation::PropertyList namedTexts_;  // guarded by lock_
  std::string label_;                    // guarded by lock_
  foundation::Guid identityGuid_;        // guarded by lock_
  foundation::LogSource log_;
};

}  // namespace tarvex::settings
