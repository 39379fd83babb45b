/*
 * Holds the process-wide current provider and the text helpers that ignore ASCII case. The
 * provider sits in one atomic shared pointer, which starts as a base PlatformInfo whose virtual
 * members all throw, so a platform class must override what it can answer. The helpers build on
 * each other: ReplaceIgnoringCase compares through TextEquals, and TextHash folds case so that
 * equal texts hash alike.
 */
#include "foundation/platform/platform_info.h"

#include <atomic>
#include <stdexcept>

#include "foundation/common/ascii_case.h"
#include "foundation/logging/log_sink.h"

namespace tarvex::foundation {
namespace {

constexpr const char* kNotSupplied = "The platform provider does not supply this value.";

// A local static is built on first use, so the slot also works when called from another file's
// static initialiser.
std::atomic<std::shared_ptr<PlatformInfo>>& CurrentSlot() {
  static std::atomic<std::shared_ptr<PlatformInfo>> slot{std::make_shared<PlatformInfo>()};
  return slot;
}

}  // namespace

std::shared_ptr<PlatformInfo> PlatformInfo::Current() {
  // The caller gets its own reference, so a provider stays alive while in use even if SetCurrent
  // replaces it meanwhile. The acquire pairs with the release there, making the new provider's
  // contents visible along with the pointer.
  return CurrentSlot().load(std::memory_order_acquire);
}

void PlatformInfo::SetCurrent(std::shared_ptr<PlatformInfo> provider) {
  CurrentSlot().store(std::move(provider), std::memory_order_release);
}

std::string PlatformInfo::OsDescription() const {
  throw NotImplementedError(kNotSupplied);
}
std::string PlatformInfo::OsVersionText() const {
  throw NotImplementedError(kNotSupplied);
}
std::string PlatformInfo::OsName() const {
  throw NotImplementedError(kNotSupplied);
}
std::string PlatformInfo::MachineName() const {
  throw NotImplementedError(kNotSupplied);
}
std::string PlatformInfo::HardwareModel() const {
  throw NotImplementedError(kNotSupplied);
}
int32_t PlatformInfo::PlatformCode() const {
  throw NotImplementedError(kNotSupplied);
}
uint16_t PlatformInfo::ProcessorArchitecture() const {
  throw NotImplementedError(kNotSupplied);
}
int32_t PlatformInfo::ProcessorCount() const {
  throw NotImplementedError(kNotSupplied);
}
bool PlatformInfo::Is64BitOperatingSystem() const {
  throw NotImplementedError(kNotSupplied);
}
void PlatformInfo::GetSizes(int32_t&, int32_t&, int32_t&) const {
  throw NotImplementedError(kNotSupplied);
}
void PlatformInfo::Unsupported() const {
  throw NotImplementedError(kNotSupplied);
}

bool PlatformInfo::TextEquals(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  if (!a || !b) return !a && !b;
  return EqualsIgnoringAsciiCase(*a, *b);
}

size_t PlatformInfo::TextHash(std::optional<std::string_view> text) {
  // All missing texts share one hash, as TextEquals calls them equal.
  if (!text) return 0;
  // FNV-1a over the lower-cased bytes.
  uint64_t hash = 14695981039346656037ull;
  for (const char c : *text) {
    // Without the unsigned cast, bytes from 0x80 up could be sign-extended and alter the upper
    // bits of the hash.
    hash ^= static_cast<unsigned char>(AsciiLower(c));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

std::string PlatformInfo::ReplaceIgnoringCase(std::string_view text, std::string_view search,
                                              std::string_view replacement) {
  // An empty text would match everywhere without moving i forward, and the loop would never end.
  if (search.empty()) throw std::invalid_argument("the search text is empty");
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The length test comes first so that a shortened piece at the end is never compared.
    if (i + search.size() <= text.size() && TextEquals(text.substr(i, search.size()), search)) {
      result.append(replacement);
      // Continues behind the match. The replacement goes only to result, so it is never searched
      // itself: replacing "A" by "$1" in "a.B.a" gives "$1.B.$1".
      i += search.size();
    } else {
      result.push_back(text[i++]);
    }
  }
  return result;
}

}  // namespace tarvex::foundation
