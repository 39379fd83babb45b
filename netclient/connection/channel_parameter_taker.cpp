/*
 * Takes the one value record expected on the channel this end sends on and refuses data, open and
 * select records there with a MessageFormatException. The value goes to the owner's callback only
 * after the channel has been released.
 */
#include "netclient/connection/channel_parameter_taker.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "netclient/errors/message_format_exception.h"

namespace tarvex::netclient {

ChannelParameterTaker::ChannelParameterTaker(uint8_t channel, TakeFn take, ReleaseFn release)
    : channel_(channel), take_(std::move(take)), release_(std::move(release)) {
  // Checked here because calling an empty std::function would throw only later, when the record
  // arrives.
  if (!take_ || !release_) throw std::invalid_argument("A take and a release are required.");
}

void ChannelParameterTaker::LogRecordValue(const MsgValue16Record& record) {
  // Released first: whatever the owner does with the value, the peer's next records must find their channel.
  release_(channel_);
  take_(record.Value());
}

asio::awaitable<void> ChannelParameterTaker::WriteIncomingAsync(std::span<const uint8_t>) {
  Refuse("data");
  // Makes this function a coroutine, so the refusal is thrown when the result is awaited and not
  // at the call.
  co_return;
}
void ChannelParameterTaker::OpenChannel(const Msg03Record&) { Refuse("an open record"); }
void ChannelParameterTaker::SelectChannel(const LeadRecord&) { Refuse("a select record"); }

void ChannelParameterTaker::Refuse(std::string_view what) const {
  throw MessageFormatException(std::string(what) + " on channel " + std::to_string(channel_) +
                               ", which this end sends on");
}

}  // namespace tarvex::netclient
