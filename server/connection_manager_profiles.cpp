// Brings a settings profile's host entries into the process-wide host entry list, or takes them out.
#include <algorithm>
#include "foundation/shared/reentrant_lock_guard.h"
#include "server/connection_manager.h"
#include "server/server_log.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"
#include "settings/settings_profile.h"

namespace tarvex::server {

namespace {

constexpr auto kCategory = ServerLog::kServer;

// An entry of the profile and one of the process-wide list stand for each other when their display text
// and second text agree.
bool SameEntry(const settings::HostSettings& a, const settings::HostSettings& b) {
  return a.Text1() == b.Text1() && a.Text2() == b.Text2();
}

// Returns a snapshot, which lets the callers remove or add entries in the live list while they
// loop. A controller without a list counts as having no entries.
std::vector<std::shared_ptr<settings::HostSettings>> EntriesOf(const settings::SettingsController& controller) {
  auto list = controller.HostEntries();
  return list ? list->Snapshot() : std::vector<std::shared_ptr<settings::HostSettings>>{};
}

}  // namespace

// Works in two passes: first it removes entries of this profile that the profile no longer has,
// then it adds the missing ones. Entries with another source are left alone.
void ConnectionManager::ApplyProfileEntries(const settings::SettingsProfile& profile) {
  log_.Trace(kCategory, "bringing in the entries of profile {0}", profile.Name);
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    auto global = settings::SettingsController::Instance();
    // A profile without a controller has no entries of its own, so the first pass then removes all
    // that carry its name.
    const auto own = profile.Controller ? EntriesOf(*profile.Controller)
                                        : std::vector<std::shared_ptr<settings::HostSettings>>{};
    for (const auto& entry : EntriesOf(*global)) {
      if (entry->Source() != profile.Name) continue;
      const bool kept = std::any_of(own.begin(), own.end(), [&](const auto& o) { return SameEntry(*o, *entry); });
      log_.Trace(kCategory, "{0} {1}", kept ? "keeping" : "removing", entry->Text1());
      if (!kept) global->RemoveHostEntry(entry);
    }
    for (const auto& entry : own) {
      // An incomplete entry is not added, but it did count in the first pass, so a matching entry
      // already in the list stays.
      if (entry->InstanceId().empty() || entry->Host().empty() || entry->Text1().empty()) {
        log_.Trace(kCategory, "skipping the incomplete {0}", entry->Text1());
        continue;
      }
      std::shared_ptr<settings::HostSettings> found;
      // The snapshot is taken anew for each entry, so one added earlier in this loop is found too.
      for (const auto& existing : EntriesOf(*global)) {
        if (existing->Source() == profile.Name && SameEntry(*existing, *entry)) {
          found = existing;
          break;
        }
      }
      if (found) {
        log_.Trace(kCategory, "{0} is already in", entry->Text1());
        // The id already in the list wins and is written back to the profile's entry, so both keep
        // naming the same entry.
        entry->SetInstanceId(found->InstanceId());
      } else {
        log_.Trace(kCategory, "adding {0}", entry->Text1());
        auto added =
            global->AddHostEntry(profile.Name, entry->Host(), entry->Port(), entry->Text1(), 1, entry->Order());
        // For a new entry the profile's id is the one to keep, so it is set on the entry just
        // added.
        if (added) added->SetInstanceId(entry->InstanceId());
      }
    }
  }
  // Comes after the guard's block, so the lock taken above is released before the state is stored
  // and the watchdog runs.
  StoreOverallState(0);
  Watchdog();
}

// Goes only by the profile's name and never looks at its controller, so entries the profile itself
// has dropped since are removed as well.
void ConnectionManager::RemoveProfileEntries(const settings::SettingsProfile& profile) {
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    auto global = settings::SettingsController::Instance();
    for (const auto& entry : EntriesOf(*global)) {
      if (entry->Source() != profile.Name) continue;
      log_.Trace(kCategory, "removing {0} of profile {1}", entry->Text1(), profile.Name);
      global->RemoveHostEntry(entry);
    }
  }
  Watchdog();
}

}  // namespace tarvex::server
