/*
 * Records in a config store which process runs the broadcast, and tells later whether that process
 * is still alive. The record pairs the pid with the kernel's start time for it, because a pid
 * alone can be reused. Publish writes the record as text, FindRunning parses it and checks it
 * against /proc, and Withdraw takes it back.
 */
#include "host/core/broadcast_process_record.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "foundation/config/config_store.h"

namespace tarvex::host {

namespace {

// The whole text must be one number in T's range: empty text, "12x", a leading space or an
// overflow all give false.
template <class T>
bool ReadNumber(std::string_view text, T& value) {
  const auto end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end;
}

}  // namespace

std::optional<uint64_t> BroadcastProcessRecord::StartTimeOf(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream content;
  content << in.rdbuf();
  // If the process is gone the file does not open, so this is empty and the search for ')' below
  // returns nullopt.
  const std::string stat = content.str();
  // The command name (field 2) is in parentheses and may hold spaces or ')': fields are counted after the
  // last ')'. The start time is field 22; the text after ") " starts at field 3.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // After the last pass, field holds number 22; a line that ends sooner is refused.
  for (int number = 3; number <= 22; ++number) {
    if (!(fields >> field)) return std::nullopt;
  }
  uint64_t start = 0;
  if (!ReadNumber(field, start)) return std::nullopt;
  // A process that has ended but is not yet collected is no longer running its broadcast.
  std::istringstream state(stat.substr(close + 1));
  std::string letter;
  state >> letter;
  if (letter == "Z" || letter == "X") return std::nullopt;
  return start;
}

BroadcastProcessRecord BroadcastProcessRecord::OfSelf() {
  const pid_t self = ::getpid();
  return {self, StartTimeOf(self).value_or(0)};
}

std::string BroadcastProcessRecord::ToText() const {
  return std::to_string(Pid) + " " + std::to_string(StartTime);
}

// "812 4455" gives Pid 812 and StartTime 4455; a second space fails the second number.
std::optional<BroadcastProcessRecord> BroadcastProcessRecord::Parse(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  BroadcastProcessRecord record;
  if (!ReadNumber(text.substr(0, space), record.Pid) || record.Pid <= 0) return std::nullopt;
  if (!ReadNumber(text.substr(space + 1), record.StartTime)) return std::nullopt;
  return record;
}

bool BroadcastProcessRecord::Runs() const {
  const auto start = StartTimeOf(Pid);
  return start && *start == StartTime;
}

void BroadcastProcessRecord::Publish(foundation::ConfigStore& store) { store.SetValue(kStoreKey, OfSelf().ToText()); }

// Removal depends on the stored text matching this process's own, so another process's record
// stays.
void BroadcastProcessRecord::Withdraw(foundation::ConfigStore& store) {
  store.CompareAndRemoveValue(kStoreKey, OfSelf().ToText());
}

// A stale record is ignored here, not removed.
std::optional<BroadcastProcessRecord> BroadcastProcessRecord::FindRunning(foundation::ConfigStore& store) {
  std::optional<std::string> text;
  store.GetValue(kStoreKey, text);
  if (!text) return std::nullopt;
  auto record = Parse(*text);
  if (!record || !record->Runs()) return std::nullopt;
  return record;
}

}  // namespace tarvex::host
