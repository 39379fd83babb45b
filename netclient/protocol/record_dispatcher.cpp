/*
 * Turns a byte stream into typed channel events. A caller awaits ReadMessageAsync repeatedly until
 * it answers true; each call takes one frame off the stream through ReadExactly, checks its
 * lengths, wraps payload and signature in an IncomingPayload and hands that to Dispatch, which
 * picks the decoder and the event by code. The stream position is the state carried from one call
 * to the next, so reads must not overlap.
 */
#include "netclient/protocol/record_dispatcher.h"

#include <any>
#include <stdexcept>

#include "netclient/errors/net_client_log.h"
#include "netclient/errors/result_code_exception.h"

namespace tarvex::netclient {
namespace {

constexpr foundation::LogCategory kChannel = 0x400;
constexpr int32_t kMalformed = static_cast<int32_t>(0xC004C01A);

// Assembles the value from the lowest byte up, so 10 01 00 00 (hex) gives 0x110 = 272. Each byte
// is widened to unsigned first, which keeps the shift by 24 out of the sign bit of an int. The
// caller must guarantee four bytes from offset.
int32_t Int32At(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
                              (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
                              (static_cast<uint32_t>(bytes[offset + 3]) << 24));
}

template <class Payload>
Payload Decode(IncomingPayload& message) {
  auto value = Payload::Read(message.Reader());
  return value;
}

}  // namespace

RecordDispatcher::RecordDispatcher(std::shared_ptr<foundation::ByteStream> stream)
    : stream_(std::move(stream)), log_(foundation::LogSource::For(NetClientLog::Component(), this)) {
  log_.Trace(kChannel, "record dispatcher created");
  // Tests the member, because the parameter has already been moved from and is empty here.
  if (!stream_) throw std::invalid_argument("The record dispatcher needs a stream.");
}

asio::awaitable<bool> RecordDispatcher::ReadExactly(std::span<uint8_t> buffer, bool atFrameStart,
                                                    const foundation::CancellationToken& token) {
  size_t done = 0;
  // One read may deliver fewer bytes than asked for, so the loop continues behind what has
  // arrived. An empty buffer answers true without touching the stream.
  while (done < buffer.size()) {
    const size_t n = co_await stream_->ReadAsync(buffer.subspan(done), token);
    if (n == 0) {
      // With a 16-byte header, an end at done = 0 is a clean close, while an end after 5 bytes is
      // a broken frame.
      if (atFrameStart && done == 0) co_return false;
      log_.Trace(kChannel, "the channel stream ended inside a frame");
      throw ResultCodeException(kMalformed);
    }
    done += n;
  }
  co_return true;
}

asio::awaitable<bool> RecordDispatcher::ReadMessageAsync(foundation::CancellationToken token) {
  std::array<uint8_t, kHeaderLength> header{};
  if (!co_await ReadExactly(header, true, token)) {
    log_.Trace(kChannel, "the channel stream ended");
    co_return true;
  }
  const int32_t total = Int32At(header, 0);
  const int32_t code = Int32At(header, 4);
  const int32_t payloadLength = Int32At(header, 8);
  const int32_t signatureLength = Int32At(header, 12);
  log_.Trace(kChannel, "message of {0} bytes", total);
  // The sum is formed in 64 bits: two lengths of 0x7FFFFFFF would wrap to 14 in 32 bits and could
  // match a small total. Equality also forces total to be at least 16.
  if (payloadLength < 0 || signatureLength < 0 || total > kMaxFrameLength ||
      static_cast<int64_t>(kHeaderLength) + payloadLength + signatureLength != total) {
    log_.Trace(kChannel, "refused frame: total {0}, payload {1}, signature {2}", total, payloadLength,
               signatureLength);
    throw ResultCodeException(kMalformed);
  }
  std::vector<uint8_t> payload(static_cast<size_t>(payloadLength));
  // The result can be dropped, since with atFrameStart false a short stream throws instead of
  // answering false.
  co_await ReadExactly(payload, false, token);
  std::vector<uint8_t> signature(static_cast<size_t>(signatureLength));
  if (signatureLength != 0) co_await ReadExactly(signature, false, token);
  // The signature travels as the context; its type must stay exactly the one that the 403 case
  // casts to.
  IncomingPayload message(total, code, std::move(payload), std::any(std::move(signature)));
  co_return Dispatch(message);
}

bool RecordDispatcher::Dispatch(IncomingPayload& message) {
  const int32_t code = message.Second();
  log_.InfoCategory(kChannel, "channel message {0}", code);
  switch (code) {
    case 201: {
      const auto value = Decode<ChannelMsg201>(message);
      Event01.Raise(*this, value);
      return false;
    }
    case 601: {
      const auto value = Decode<ChannelMsg601>(message);
      Event02.Raise(*this, value);
      return false;
    }
    case 701: {
      const auto value = Decode<ChannelMsg701>(message);
      Event03.Raise(*this, value);
      return false;
    }
    case 202: {
      const auto value = Decode<ChannelBytes>(message);
      Event04.Raise(*this, value);
      return false;
    }
    case 403: {
      auto value = Decode<ChannelMsg403>(message);
      value.Payload = message.Data();
      // The pointer form of any_cast yields null on another type instead of throwing, leaving
      // Signature as decoded.
      if (const auto* signature = std::any_cast<std::vector<uint8_t>>(&message.Context())) value.Signature = *signature;
      Event05.Raise(*this, value);
      return false;
    }
    case 703:
      Event06.Raise(*this);
      return true;
    case 204:
      Event07.Raise(*this);
      return true;
    case 704:
      Event08.Raise(*this);
      return true;
    case 211:
      Event09.Raise(*this);
      return true;
    case 405: {
      const auto value = Decode<ChannelMsg405>(message);
      Event10.Raise(*this, value);
      return true;
    }
    case 208: {
      const auto value = Decode<ChannelCode>(message);
      Event11.Raise(*this, value.Value);
      return true;
    }
    case 306: {
      const auto value = Decode<ChannelMsg306>(message);
      Event12.Raise(*this, value);
      return true;
    }
    case 409: {
      const auto value = Decode<ChannelMsg409>(message);
      Event13.Raise(*this, value);
      return false;
    }
    case 410: {
      const auto value = Decode<ChannelMsg410>(message);
      Event14.Raise(*this, value);
      return true;
    }
    case 721: {
      const auto value = Decode<ChannelMsg721>(message);
      Event15.Raise(*this, value);
      return true;
    }
    // Both codes share a payload type with 721, but here the conversation goes on.
    case 107:
    case 108: {
      const auto value = Decode<ChannelMsg721>(message);
      Event16.Raise(*this, value);
      return false;
    }
    // ReadMessageAsync has consumed the whole frame by now, so the stream stands at the next frame
    // boundary when this throws.
    default:
      log_.Warning(kChannel, "channel message with the unknown code {0}", code);
      throw ResultCodeException(kMalformed);
  }
}

}  // namespace tarvex::netclient
