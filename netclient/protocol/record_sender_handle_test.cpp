#include "netclient/protocol/record_sender_handle.h"

#include <gtest/gtest.h>

#include "netclient/protocol/protocol_session.h"
#include "netclient/testing/wire_test_bytes.h"

namespace tarvex::netclient {
namespace {

// A handle bound to a session drops every send once the session is gone or the handle released, instead of
// reaching a destroyed sender.
TEST(RecordSenderHandleTest, SendsAreDroppedOnceTheSessionIsGoneOrTheHandleReleased) {
  RecordSenderHandle handle;
  EXPECT_FALSE(handle.IsBound());
  EXPECT_FALSE(handle.AnnounceChannel(16));
  {
    auto session = std::make_shared<ProtocolSession>(0, test::MakeGuid(1));
    EXPECT_TRUE(handle.Bind(*session));
    EXPECT_TRUE(handle.IsBound());
    auto other = std::make_shared<ProtocolSession>(0, test::MakeGuid(2));
    EXPECT_FALSE(handle.Bind(*other)) << "the first sender stays";
    // A session without a writer drops the record itself.
    EXPECT_FALSE(handle.StopChannel(16, 10));
  }
  // The session is destroyed: the handle must not reach it.
  EXPECT_FALSE(handle.IsBound());
  EXPECT_FALSE(handle.StopChannel(16, 10));
  EXPECT_FALSE(handle.EndChannel(16));

  RecordSenderHandle released;
  auto session = std::make_shared<ProtocolSession>(0, test::MakeGuid(3));
  EXPECT_TRUE(released.Bind(*session));
  released.Release();
  EXPECT_FALSE(released.IsBound());
  EXPECT_FALSE(released.Bind(*session)) << "a released handle stays released";
}

}  // namespace
}  // namespace tarvex::netclient
