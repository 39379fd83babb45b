#include "platform/memory/memory_manager.h"

#include <malloc.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

namespace tarvex::platform {

std::optional<int64_t> MemoryManager::BytesFromStatm(std::string_view text, int64_t pageSize) {
  // Fields: size resident shared text lib data dt, all in pages.
  size_t pos = text.find_first_not_of(' ');
  if (pos == std::string_view::npos) return std::nullopt;
  pos = text.find(' ', pos);
  if (pos == std::string_view::npos) return std::nullopt;
  pos = text.find_first_not_of(' ', pos);
  if (pos == std::string_view::npos) return std::nullopt;
  int64_t pages = 0;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(first, last, pages);
  if (error != std::errc() || end == first || pages < 0) return std::nullopt;
  if (end != last && *end != ' ' && *end != '\n') return std::nullopt;
  if (pageSize <= 0 || pages > INT64_MAX / pageSize) return std::nullopt;
  return pages * pageSize;
}

int64_t MemoryManager::BytesInUse() {
  std::ifstream file("/proc/self/statm");
  if (!file) return 0;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return BytesFromStatm(text, static_cast<int64_t>(::sysconf(_SC_PAGESIZE))).value_or(0);
}

bool MemoryManager::Release() {
  // One release at a time: a second pass at once frees nothing more, and concurrent first calls race in the
  // allocator's own lazy set-up.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return ::malloc_trim(0) != 0;
}

}  // namespace tarvex::platform
