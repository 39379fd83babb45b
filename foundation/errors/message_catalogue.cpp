/*
 * Builds one hash table per culture and answers lookups by walking from the requested culture
 * through its parents to the first table. Names are normalized both when stored and when searched,
 * so table names can be compared as plain strings.
 */
#include "foundation/errors/message_catalogue.h"

#include <algorithm>
#include <stdexcept>

namespace tarvex::foundation {

MessageCatalogue::MessageCatalogue(std::span<const CatalogueCulture> cultures) {
  if (cultures.empty()) throw std::invalid_argument("a message catalogue needs its neutral culture");
  for (const CatalogueCulture& culture : cultures) {
    std::string name = NormalizeCulture(culture.name);
    // Searches the cultures stored so far, so "DE" after "de" counts as a repeat.
    if (TableFor(name) != nullptr) throw std::invalid_argument("culture listed twice: " + name);
    Table table;
    for (const CatalogueText& text : culture.texts) {
      if (!table.emplace(text.key, text.text).second) {
        throw std::invalid_argument("key " + std::to_string(text.key) + " repeated in culture " + name);
      }
    }
    cultures_.emplace_back(std::move(name), std::move(table));
  }
}

std::optional<std::string_view> MessageCatalogue::Find(int32_t key, std::string_view culture) const {
  std::string name = NormalizeCulture(culture);
  // Drops one subtag per round: "de-at-x-private" becomes "de-at-x", then "de-at". A table that
  // lacks the key does not end the search.
  while (!name.empty()) {
    if (const Table* table = TableFor(name)) {
      if (auto it = table->find(key); it != table->end()) return it->second;
    }
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos) break;
    name.resize(dash);
  }
  // The constructor refuses an empty list, so a first table exists.
  const Table& neutral = cultures_.front().second;
  if (auto it = neutral.find(key); it != neutral.end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> MessageCatalogue::Cultures() const {
  std::vector<std::string> names;
  for (const auto& [name, table] : cultures_) names.push_back(name);
  return names;
}

std::vector<int32_t> MessageCatalogue::Keys(std::string_view culture) const {
  std::vector<int32_t> keys;
  if (const Table* table = TableFor(NormalizeCulture(culture))) {
    for (const auto& [key, text] : *table) keys.push_back(key);
  }
  // Hash order is unspecified; sorting gives callers a stable result.
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string MessageCatalogue::NormalizeCulture(std::string_view culture) {
  // Without a suffix the search gives npos, and substr then keeps the whole name.
  culture = culture.substr(0, culture.find_first_of(".@"));
  std::string name;
  name.reserve(culture.size());
  for (char c : culture) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name.push_back(c);
  }
  // The POSIX locale names no language.
  if (name == "c" || name == "posix") name.clear();
  return name;
}

const MessageCatalogue::Table* MessageCatalogue::TableFor(std::string_view normalizedCulture) const {
  for (const auto& [name, table] : cultures_) {
    if (name == normalizedCulture) return &table;
  }
  return nullptr;
}

}  // namespace tarvex::foundation
