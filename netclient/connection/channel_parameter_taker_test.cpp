#include "netclient/connection/channel_parameter_taker.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "netclient/errors/message_format_exception.h"

namespace tarvex::netclient {
namespace {

// The value record is handed on after the channel was released (so the peer's next records find their own
// channel); every other record that could select this channel is refused and neither hands on nor releases.
TEST(ChannelParameterTakerTest, TakesTheValueAfterReleasingAndRefusesAnythingElse) {
  struct Case {
    const char* name;
    std::function<void(ChannelParameterTaker&)> deliver;
    bool refused;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"value record", [](auto& t) { t.LogRecordValue(MsgValue16Record(0x01, 10, 7)); }, false,
       {"release 10", "take 7"}},
      {"select", [](auto& t) { t.SelectChannel(LeadFFRecord(10)); }, true, {}},
      {"open", [](auto& t) { t.OpenChannel(Msg03Record(10, 2, 9)); }, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    ChannelParameterTaker taker(
        10, [&](uint16_t value) { calls.push_back("take " + std::to_string(value)); },
        [&](uint8_t channel) { calls.push_back("release " + std::to_string(channel)); });
    EXPECT_EQ(taker.ChannelId(), 10);
    if (c.refused) {
      EXPECT_THROW(c.deliver(taker), MessageFormatException);
    } else {
      c.deliver(taker);
    }
    EXPECT_EQ(calls, c.calls);
  }
  EXPECT_THROW(ChannelParameterTaker(10, nullptr, [](uint8_t) {}), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex::netclient
