#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/errors/message_catalogue.h"

namespace tarvex::foundation {

// A compiled-in message catalogue with its own culture override: the lookup that every component's table of
// localized texts shares. A lookup uses the override when one is set, else the calling thread's
// user-interface culture (UiCulture), falling back to the parent and then the neutral culture. Each instance
// has its own override, so setting one component's culture leaves the others alone. All members are safe from
// any thread; returned views stay valid as long as the tables do.
class LocalizedTexts {
 public:
  // Throws std::invalid_argument as MessageCatalogue does.
  explicit LocalizedTexts(std::span<const CatalogueCulture> cultures);

  const MessageCatalogue& Catalogue() const { return catalogue_; }

  std::optional<std::string> Culture() const;
  // Applies to every later lookup on every thread; std::nullopt returns to per-thread cultures.
  void SetCulture(std::optional<std::string> culture);

  // The override culture, else this thread's culture. None when the key has no text.
  std::optional<std::string_view> Text(int32_t key) const;
  // For a key whose neutral text is known to exist (the owners' tests check their named keys): empty if not.
  std::string_view Named(int32_t key) const;

 private:
  const MessageCatalogue catalogue_;
  mutable std::mutex mutex_;
  std::optional<std::string> culture_;
};

}  // namespace tarvex::foundation
