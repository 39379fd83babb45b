#include "messaging/server/remote_call.h"

#include <gtest/gtest.h>

#include "foundation/common/property_list.h"
#include "messaging/server/message.h"

namespace tarvex::messaging {
namespace {

// What the peer reads from the call: the unsigned value as its four bytes and the list as a buffer that
// decodes to the same list.
TEST(RemoteCallTest, UnsignedValuesAndPropertyListsReadBackAsThePeerReadsThem) {
  foundation::PropertyList list;
  list.AddString(1, "entry");
  list.AddUInt32(2, 0xFFFFFFFEu);
  for (const uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xC004C012u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(value);
    RemoteCall call(nullptr, 101);
    call.AddUInt32(value);
    call.AddBuffer(list);
    Message message;
    call.Arguments().WriteTo(message);
    const CallMessageReader reader(message);
    ASSERT_EQ(reader.Values().size(), 2u);
    EXPECT_EQ(std::get<int32_t>(reader.Values()[0]), static_cast<int32_t>(value));
    const foundation::PropertyList back(std::get<std::vector<uint8_t>>(reader.Values()[1]));
    EXPECT_EQ(back.Buffer(), list.Buffer());
    uint32_t stored = 0;
    EXPECT_TRUE(back.TryGetUInt32(2, stored));
    EXPECT_EQ(stored, 0xFFFFFFFEu);

    RemoteCall signedCall(nullptr, 101);
    signedCall.AddInt32(static_cast<int32_t>(value));
    signedCall.AddBuffer(foundation::BinaryBlob(list.Buffer()));
    EXPECT_EQ(call.Arguments().ToBytes(), signedCall.Arguments().ToBytes());
  }
}

}  // namespace
}  // namespace tarvex::messaging
