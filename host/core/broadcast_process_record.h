#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::foundation {
class ConfigStore;
}

namespace tarvex::host {

// Which process runs the broadcast, kept in the app group's store beside the status it publishes, so that
// an app started later can find and stop it. A process is named by its pid and its start time (in clock
// ticks since boot, as the kernel reports it): a pid that the system has handed to another process since
// does not match, so a record left behind by an extension that crashed never names a stranger.
//
// Stored text: "<pid> <start time>". The extension publishes its own record when it starts and withdraws
// it when it ends; a record of another process is never removed by a withdraw.
struct BroadcastProcessRecord {
  static constexpr std::string_view kStoreKey = "BroadcastProcess";

  pid_t Pid = 0;
  uint64_t StartTime = 0;

  // The start time of a running process; none when there is no such process (or it cannot be read).
  static std::optional<uint64_t> StartTimeOf(pid_t pid);
  // The calling process's record.
  static BroadcastProcessRecord OfSelf();

  std::string ToText() const;
  // None for anything but the stored form.
  static std::optional<BroadcastProcessRecord> Parse(std::string_view text);

  // True while the process named still runs (same pid, same start time).
  bool Runs() const;

  // The calling process's record, stored (replacing any other).
  static void Publish(foundation::ConfigStore& store);
  // Removes the calling process's record; another process's stays.
  static void Withdraw(foundation::ConfigStore& store);
  // The stored record when the process it names still runs; none otherwise.
  static std::optional<BroadcastProcessRecord> FindRunning(foundation::ConfigStore& store);

  bool operator==(const BroadcastProcessRecord&) const = default;
};

}  // namespace tarvex::host
