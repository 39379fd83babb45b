/*
 * Checks equality and URL matching of BundleSettings, and the kind and value held by a
 * TaggedValue.
 */
#include "foundation/shared/bundle_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/common/absolute_uri.h"
#include "foundation/shared/tagged_value.h"

namespace tarvex::foundation {
namespace {

TEST(BundleSettingsTest, EqualityIgnoresTheError) {
  BundleSettings a;
  BundleSettings b;
  EXPECT_EQ(a, b);
  a.SetFirstUrl("https://x/");
  EXPECT_NE(a, b);
  b.SetFirstUrl("https://x/");
  b.SetError(std::make_exception_ptr(std::runtime_error("failed")));
  EXPECT_EQ(a, b);
  b.SetSecondFlag(true);
  EXPECT_NE(a, b);
  // Makes the flags equal again, so the second URL is the only difference left for the last check.
  a.SetSecondFlag(true);
  a.SetSecondUrl("");
  EXPECT_NE(a, b);  // an empty text is not a missing one
}

TEST(BundleSettingsTest, UrlsMatch) {
  // The third pair matches although the texts differ, because host names ignore case and 443 is
  // the default port of https.
  const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, bool>> cases = {
      {std::nullopt, "https://x/", false},
      {"https://x/", "", false},
      {"https://X:443/a", "https://x/a", true},
      {"https://x/a", "https://x/b", false},
  };
  for (const auto& [first, second, match] : cases) {
    BundleSettings settings;
    settings.SetFirstUrl(first);
    settings.SetSecondUrl(second);
    EXPECT_EQ(settings.UrlsMatch(), match);
  }
  // Both texts are non-empty, so UrlsMatch gets past its early answer and reaches the parser,
  // which throws.
  BundleSettings bad;
  bad.SetFirstUrl("not a uri");
  bad.SetSecondUrl("https://x/");
  EXPECT_THROW(bad.UrlsMatch(), UriFormatError);
}

TEST(TaggedValueTest, KindStartsAtFour) {
  TaggedValue value(std::make_shared<int>(3));
  EXPECT_EQ(value.Kind(), 4);
  value.SetKind(9);
  EXPECT_EQ(value.Kind(), 9);
  // The cast must name int, the type the value was created with.
  EXPECT_EQ(*static_cast<int*>(value.Value().get()), 3);
}

}  // namespace
}  // namespace tarvex::foundation
