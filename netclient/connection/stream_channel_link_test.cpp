/*
 * Checks both directions of the link against a real StreamChannel. The first test goes down:
 * parameters and credentials given to the link must show up on the channel. The second goes up:
 * events raised by hand on the channel must arrive at the link's subscribers, and stop once the
 * link is destroyed.
 */
#include "netclient/connection/stream_channel_link.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <vector>

namespace tarvex::netclient {
namespace {

TEST(StreamChannelLinkTest, MakesTheChannelFromTheConnectionsParametersAndHandsItOver) {
  ConnectionChannelParameters parameters;
  parameters.Accepting = 1;
  parameters.Alternate = 0;
  parameters.Context = std::make_shared<ConnectionOptions>();
  parameters.Parameter = 0x1234;
  parameters.Object = "local info";
  auto channel = StreamChannelLink::Create(parameters);
  auto link = std::dynamic_pointer_cast<StreamChannelLink>(channel);
  ASSERT_TRUE(link);
  const auto& stream = link->Channel();
  EXPECT_EQ(stream->Accepting(), 1);
  EXPECT_EQ(stream->Alternate(), 0);
  EXPECT_EQ(stream->Options(), parameters.Context);
  EXPECT_EQ(stream->Reference(), 0x1234);
  EXPECT_EQ(stream->LocalInfo(), "local info");
  // Compares addresses after converting to the same base type, which proves that the handler is
  // the channel itself and not a wrapper.
  EXPECT_EQ(channel->AsPrimaryHandler().get(), static_cast<PrimaryChannelHandler*>(stream.get()));
  EXPECT_EQ(channel->AsSecondaryHandler().get(), static_cast<SecondaryChannelHandler*>(stream.get()));
  channel->SetCredentials("DOMAIN\\user", "secret");
  EXPECT_EQ(stream->UserName(), "DOMAIN\\user");
}

// The channel's five events reach the connection's side once each, with their arguments; once the link is
// gone the channel's events reach nobody.
TEST(StreamChannelLinkTest, RaisesTheChannelsEventsAgainUntilItIsGone) {
  auto stream = std::make_shared<StreamChannel>(0, 0, nullptr, nullptr, 0, "");
  auto link = StreamChannelLink::Link(stream);
  std::vector<std::string> seen;
  link->Event01.Subscribe([&](ConnectionChannel&) { seen.push_back("closed"); });
  link->Event02.Subscribe([&](ConnectionChannel&) { seen.push_back("outgoing closed"); });
  link->Event03.Subscribe([&](ConnectionChannel&) { seen.push_back("accepted"); });
  link->Event04.Subscribe([&](ConnectionChannel&, const ChannelFailureReport& report) {
    // any_cast needs the exact stored type; any other type would throw and fail the test.
    const auto& properties = std::any_cast<const std::map<std::string, std::string>&>(report.Properties);
    seen.push_back("failed " + report.Name + " " + std::to_string(report.Code) + " " + properties.at("key"));
  });
  link->Event05.Subscribe([&](ConnectionChannel&, const std::exception_ptr& error) {
    try {
      // An exception_ptr cannot be inspected directly, so it is rethrown to reach its message.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      seen.push_back(std::string("peer error ") + e.what());
    }
  });
  // Raised out of numeric order, so the expected list also proves that each event reaches its own
  // counterpart. The Event04 arguments "peer", 7 and key=value come out as "failed peer 7 value".
  stream->Event03.Raise(*stream);
  stream->Event04.Raise(*stream, ChannelFailureEventArgs{"peer", {{"key", "value"}}, 7});
  stream->Event05.Raise(*stream, ChannelErrorEventArgs{std::make_exception_ptr(std::runtime_error("208"))});
  stream->Event02.Raise(*stream);
  stream->Event01.Raise(*stream);
  EXPECT_EQ(seen, (std::vector<std::string>{"accepted", "failed peer 7 value", "peer error 208", "outgoing closed",
                                            "closed"}));
  // This is the only owner, as the handlers hold the link weakly, so the destructor runs at once.
  // The channel lives on through the test's own pointer and can still be asked about its
  // subscribers.
  link.reset();
  EXPECT_FALSE(stream->Event01.HasSubscribers());
  EXPECT_FALSE(stream->Event04.HasSubscribers());
}

}  // namespace
}  // namespace tarvex::netclient
