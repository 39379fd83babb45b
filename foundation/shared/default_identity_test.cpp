/*
 * Checks that the connection identifier is the installation GUID, both when one was set beforehand
 * and when the first request creates it.
 */
#include "foundation/shared/default_identity.h"

#include <gtest/gtest.h>

#include "foundation/config/config_identity.h"
#include "foundation/config/config_test_fixture.h"

namespace tarvex::foundation {
namespace {

using DefaultIdentityTest = ConfigFixture;

TEST_F(DefaultIdentityTest, AnswersTheStoredInstallationGuidInItsMemoryLayout) {
  const Guid installed = Guid::Parse("00112233-4455-6677-8899-aabbccddeeff");
  ConfigIdentity::Instance().SetGuid(installed);
  // The first three GUID groups are stored with their lowest byte first, so 00112233 becomes 33 22
  // 11 00, while the last eight bytes keep the order of the text.
  const DefaultIdentity::Identifier expected{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(DefaultIdentity::Instance().Id(), expected);
  EXPECT_EQ(Guid::FromMemoryLayout(DefaultIdentity::Instance().Id()), installed);
}

TEST_F(DefaultIdentityTest, CreatesOneInstallationGuidAndKeepsAnsweringIt) {
  const DefaultIdentity::Identifier first = DefaultIdentity::Instance().Id();
  EXPECT_NE(first, DefaultIdentity::Identifier{}) << "a connection must never announce the all-zero identifier";
  // A GUID that was created but not kept would give a different identifier on this second call.
  EXPECT_EQ(DefaultIdentity::Instance().Id(), first);
  EXPECT_EQ(Guid::FromMemoryLayout(first), ConfigIdentity::Instance().GetOrCreateGuid());
}

}  // namespace
}  // namespace tarvex::foundation
