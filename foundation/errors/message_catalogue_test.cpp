/*
 * Checks the culture fallback and the constructor's refusals against three small tables, each
 * smaller than the one before it, so that a lookup can stop at the region, the language or the
 * neutral level.
 */
#include "foundation/errors/message_catalogue.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvex::foundation {
namespace {

constexpr CatalogueText kNeutral[] = {{1, "one"}, {2, "two"}, {-7, "minus seven"}};
constexpr CatalogueText kGerman[] = {{1, "eins"}, {-7, "minus sieben"}};
constexpr CatalogueText kAustrian[] = {{1, "oans"}};
constexpr CatalogueCulture kCultures[] = {{"en", kNeutral}, {"de", kGerman}, {"de-AT", kAustrian}};

TEST(MessageCatalogueTest, FallsBackThroughParentsToNeutral) {
  const MessageCatalogue catalogue{kCultures};
  struct Case {
    int32_t key;
    std::string_view culture;
    std::optional<std::string_view> expected;
  };
  // Key -7 is missing from "de-AT" and so comes from "de"; key 2 is missing from both and comes
  // from "en". An empty name and "POSIX" both normalize to nothing and go straight to the neutral
  // table.
  const Case cases[] = {
      {1, "de-AT", "oans"},
      {-7, "de-AT", "minus sieben"},
      {2, "de-AT", "two"},
      {1, "de-CH", "eins"},
      {1, "de_at.UTF-8", "oans"},
      {1, "DE-at@euro", "oans"},
      {1, "de-AT-x-private", "oans"},
      {1, "fr", "one"},
      {1, "", "one"},
      {1, "POSIX", "one"},
      {1, "en", "one"},
      {3, "de-AT", std::nullopt},
      {3, "en", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalogue.Find(c.key, c.culture), c.expected) << c.key << " in " << c.culture;
  }
}

TEST(MessageCatalogueTest, RefusesTablesThatRepeatAKeyOrACulture) {
  constexpr CatalogueText repeated[] = {{1, "a"}, {1, "b"}};
  const CatalogueCulture repeatedKey[] = {{"en", repeated}};
  EXPECT_THROW(MessageCatalogue{repeatedKey}, std::invalid_argument);
  // "DE" normalizes to the stored "de", so the third entry causes the throw.
  const CatalogueCulture repeatedCulture[] = {{"en", kNeutral}, {"de", kGerman}, {"DE", kGerman}};
  EXPECT_THROW(MessageCatalogue{repeatedCulture}, std::invalid_argument);
  EXPECT_THROW(MessageCatalogue{std::span<const CatalogueCulture>()}, std::invalid_argument);
}

}  // namespace
}  // namespace tarvex::foundation
