#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvex::platform {

// The process's memory: how much is in use, and a full release of the allocator's free memory back to the
// system. The host runs the release after a host session ends, when large frame buffers have just been freed.
//
// Threads: every member may be called from any thread. Release blocks while the allocator walks its arenas,
// so callers run it on a thread of their own, never on a task-pool thread.
class MemoryManager {
 public:
  // The resident bytes of the process (the second field of /proc/self/statm times the page size); 0 when
  // the file cannot be read.
  static int64_t BytesInUse();
  // The same from a statm text; none when the text has no second field that is a number.
  static std::optional<int64_t> BytesFromStatm(std::string_view text, int64_t pageSize);
  // Gives all free memory of every arena back to the system at once (malloc_trim(0)); true when some was
  // given back. Calls from several threads run one after the other.
  static bool Release();
};

}  // namespace tarvex::platform
