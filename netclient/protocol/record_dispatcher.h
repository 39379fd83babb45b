#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/byte_stream.h"
#include "foundation/common/cancellation_token.h"
#include "foundation/common/event.h"
#include "foundation/logging/log_source.h"
#include "netclient/wire/channel_payloads.h"
#include "netclient/wire/incoming_payload.h"

namespace tarvex::netclient {

// Reads the stream channel's messages from a byte stream, one at a time, and raises one event per message
// code with the decoded payload. Frame (little-endian i32 each):
//
//   offset  size  field
//   0       4     total length T = 16 + P + E
//   4       4     code
//   8       4     payload length P
//   12      4     signature length E
//   16      P     payload
//   16 + P  E     signature (only when E is not 0)
//
// A frame whose lengths are negative, disagree with T, or make T larger than kMaxFrameLength (64 KiB) is
// refused with ResultCodeException 0xC004C01A before anything is allocated for it; so is a stream that ends
// inside a frame, and a code outside the table. A stream that ends between frames ends the reading quietly
// (ReadMessageAsync answers true).
//
// Dispatch decodes first (errors propagate; no event is raised), then raises the event and answers whether
// the conversation has ended (true for 204, 208, 211, 306, 405, 410, 703, 704, 721). Handlers run on the
// reading task, one message after another; subscriptions may change from any thread.
class RecordDispatcher {
 public:
  static constexpr int32_t kHeaderLength = 16;
  static constexpr int32_t kMaxFrameLength = 64 * 1024;

  // An empty stream is refused (std::invalid_argument).
  explicit RecordDispatcher(std::shared_ptr<foundation::ByteStream> stream);

  asio::awaitable<bool> ReadMessageAsync(foundation::CancellationToken token = {});
  bool Dispatch(IncomingPayload& message);

  foundation::Event<RecordDispatcher&, const ChannelMsg201&> Event01;  // 201
  foundation::Event<RecordDispatcher&, const ChannelMsg601&> Event02;  // 601
  foundation::Event<RecordDispatcher&, const ChannelMsg701&> Event03;  // 701
  foundation::Event<RecordDispatcher&, const ChannelBytes&> Event04;   // 202
  foundation::Event<RecordDispatcher&, const ChannelMsg403&> Event05;  // 403, with the frame's payload and signature
  foundation::Event<RecordDispatcher&> Event06;                        // 703
  foundation::Event<RecordDispatcher&> Event07;                        // 204
  foundation::Event<RecordDispatcher&> Event08;                        // 704
  foundation::Event<RecordDispatcher&> Event09;                        // 211
  foundation::Event<RecordDispatcher&, const ChannelMsg405&> Event10;  // 405
  foundation::Event<RecordDispatcher&, int32_t> Event11;               // 208, the peer's code
  foundation::Event<RecordDispatcher&, const ChannelMsg306&> Event12;  // 306
  foundation::Event<RecordDispatcher&, const ChannelMsg409&> Event13;  // 409
  foundation::Event<RecordDispatcher&, const ChannelMsg410&> Event14;  // 410
  foundation::Event<RecordDispatcher&, const ChannelMsg721&> Event15;  // 721
  foundation::Event<RecordDispatcher&, const ChannelMsg721&> Event16;  // 107, 108

 private:
  // Reads exactly buffer.size() bytes; false when the stream ended before the first byte (allowed only when
  // atFrameStart), a refused frame when it ends later.
  asio::awaitable<bool> ReadExactly(std::span<uint8_t> buffer, bool atFrameStart,
                                    const foundation::CancellationToken& token);

  std::shared_ptr<foundation::ByteStream> stream_;
  foundation::LogSource log_;
};

}  // namespace tarvex::netclient
