#include "foundation/shared/default_identity.h"

#include <gtest/gtest.h>

namespace tarvex::foundation {
namespace {

TEST(DefaultIdentityTest, OneRandomVersionFourIdentifierPerProcess) {
  const DefaultIdentity::Identifier& id = DefaultIdentity::Instance().Id();
  EXPECT_EQ(&DefaultIdentity::Instance(), &DefaultIdentity::Instance());
  EXPECT_NE(id, DefaultIdentity::Identifier{}) << "a connection must never announce the all-zero identifier";
  EXPECT_EQ(id[7] >> 4, 4);
  EXPECT_EQ(id[8] & 0xC0, 0x80);
}

}  // namespace
}  // namespace tarvex::foundation
