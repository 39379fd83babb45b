#include "foundation/shared/connection_defaults.h"

#include <gtest/gtest.h>

namespace tarvex::foundation {
namespace {

// The protocol session refuses a connecting hello without a version text, so no default may be empty.
TEST(ConnectionDefaultsTest, EveryOpenWithoutATextGetsTheDefaultVersionText) {
  const ConnectionDefaults& defaults = ConnectionDefaults::Instance();
  EXPECT_FALSE(ConnectionDefaults::kDefaultRequestText.empty());
  EXPECT_EQ(defaults.RequestText(), ConnectionDefaults::kDefaultRequestText);
  EXPECT_EQ(defaults.RequestTextFor(std::nullopt), ConnectionDefaults::kDefaultRequestText);
  EXPECT_EQ(defaults.RequestTextFor(""), ConnectionDefaults::kDefaultRequestText);
  EXPECT_EQ(defaults.RequestTextFor("viewer 7.2"), "viewer 7.2");
}

}  // namespace
}  // namespace tarvex::foundation
