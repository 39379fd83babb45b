#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvex::foundation {

// One text of a compiled-in culture table.
struct CatalogueText {
  int32_t key;
  std::string_view text;
};

// The texts of one culture. The name is a language tag ("en", "de", "de-AT").
struct CatalogueCulture {
  std::string_view name;
  std::span<const CatalogueText> texts;
};

// Localized texts by 32-bit key and culture, built from compiled-in tables whose texts live in static
// storage. A lookup tries the culture, then each of its parents ("de-AT" then "de"), then the neutral
// culture, which is the first table given; a key that the neutral table lacks has no text in any culture.
// Culture names compare ignoring case, '_' counts as '-', and an encoding or modifier suffix (".UTF-8",
// "@euro") is ignored. Immutable after construction, so lookups from any number of threads need no lock;
// returned views stay valid as long as the tables do.
class MessageCatalogue {
 public:
  // Throws std::invalid_argument when a table repeats a key or a culture, or when no table is given.
  explicit MessageCatalogue(std::span<const CatalogueCulture> cultures);

  std::optional<std::string_view> Find(int32_t key, std::string_view culture) const;

  // The cultures in table order (neutral first) and the keys of one culture's own table, without fallback.
  std::vector<std::string> Cultures() const;
  std::vector<int32_t> Keys(std::string_view culture) const;

  static std::string NormalizeCulture(std::string_view culture);

 private:
  using Table = std::unordered_map<int32_t, std::string_view>;
  const Table* TableFor(std::string_view normalizedCulture) const;

  std::vector<std::pair<std::string, Table>> cultures_;
};

}  // namespace tarvex::foundation
