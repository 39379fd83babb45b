/*
 * Builds messages and moves them over a byte stream as frames. Writing encodes the complete frame
 * in memory before the stream sees any of it; reading pulls the header field by field through
 * ReadExactAsync, which turns short reads into full fields. The form is not recognised from the
 * bytes, so both ends must use the same extended flag.
 */
#include "messaging/server/message.h"

#include <stdexcept>

#include "foundation/logging/log_level.h"
#include "messaging/server/message_format_error.h"
#include "messaging/server/message_frame.h"
#include "messaging/server/messaging_log.h"

namespace tarvex::messaging {

Message::Message(int32_t sequence, uint32_t id, std::span<const uint8_t> payload) : sequence_(sequence) {
  SetContent(id, payload);
}

Message::Message(int32_t sequence, uint32_t id, std::vector<uint8_t>&& payload)
    : sequence_(sequence), id_(id), payload_(std::move(payload)) {}

void Message::Reset() {
  sequence_ = 0;
  id_ = 0;
  payload_.clear();
}

void Message::SetContent(uint32_t id, std::span<const uint8_t> bytes) {
  id_ = id;
  // The bytes must not point into the present payload, which assign overwrites or releases.
  payload_.assign(bytes.begin(), bytes.end());
}

std::optional<int32_t> Message::ReadFirstInt32() const {
  if (payload_.size() < 4) return std::nullopt;
  // Each byte is widened to unsigned before the shift, because a shift by 24 could otherwise reach
  // the sign bit of int. The bytes F0 FF FF FF give -16.
  return static_cast<int32_t>(static_cast<uint32_t>(payload_[0]) | (static_cast<uint32_t>(payload_[1]) << 8) |
                              (static_cast<uint32_t>(payload_[2]) << 16) |
                              (static_cast<uint32_t>(payload_[3]) << 24));
}

std::vector<uint8_t> Message::ToBytes(bool extended) const {
  std::vector<uint8_t> bytes;
  MessageFrame::Encode(*this, extended, bytes);
  return bytes;
}

void Message::WriteTo(foundation::ByteStream& stream, bool extended) const {
  const auto bytes = ToBytes(extended);
  stream.WriteBytes(bytes);
  stream.Flush();
}

asio::awaitable<void> Message::WriteAsync(foundation::ByteStream& stream, bool extended) const {
  // A local of the coroutine, so the bytes stay alive while the write is suspended.
  const auto bytes = ToBytes(extended);
  co_await stream.WriteBytesAsync(bytes);
  co_await stream.FlushAsync();
}

asio::awaitable<std::optional<std::vector<uint8_t>>> Message::ReadExactAsync(foundation::ByteStream& stream,
                                                                             size_t count) {
  std::vector<uint8_t> bytes(count);
  size_t filled = 0;
  while (filled < count) {
    // Offers just the part still missing, so bytes of the next frame stay in the stream: with
    // count 4 and a first read of 1, the next asks for at most 3. The span is not empty here, so 0
    // means the end.
    const size_t n = co_await stream.ReadAsync(std::span<uint8_t>(bytes).subspan(filled));
    if (n == 0) {
      MessagingLog::Component().Trace(foundation::log_category::kMessages,
                                      "stream ended after {0} of {1} bytes", static_cast<int64_t>(filled),
                                      static_cast<int64_t>(count));
      co_return std::nullopt;
    }
    filled += n;
  }
  co_return bytes;
}

namespace {
uint16_t U16(const std::vector<uint8_t>& b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t U32(const std::vector<uint8_t>& b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
}  // namespace

asio::awaitable<std::optional<Message>> Message::ReadAsync(foundation::ByteStream& stream, bool extended,
                                                           size_t maxFrameLength) {
  Message message;
  uint16_t marker = 0;
  uint32_t total = 0;
  if (extended) {
    auto m = co_await ReadExactAsync(stream, 2);
    if (!m) co_return std::nullopt;
    marker = U16(*m);
    // Read to stay in step with the layout; the value is not checked.
    if (!co_await ReadExactAsync(stream, 2)) co_return std::nullopt;
    auto t = co_await ReadExactAsync(stream, 4);
    if (!t) co_return std::nullopt;
    total = U32(*t);
  } else {
    auto t = co_await ReadExactAsync(stream, 2);
    if (!t) co_return std::nullopt;
    total = U16(*t);
  }
  const size_t header = MessageFrame::HeaderSize(extended);
  // The lower bound also keeps total - header from wrapping: a total of 5 with a header of 8 would
  // become a huge count.
  if (total < header || total > maxFrameLength) throw MessageFormatError("frame length out of range");
  auto s = co_await ReadExactAsync(stream, 2);
  if (!s) co_return std::nullopt;
  // The sequence comes back as 0 to 65535, so one sent as -1 is read as 65535.
  message.SetSequence(U16(*s));
  if (extended && !co_await ReadExactAsync(stream, 2)) co_return std::nullopt;
  auto id = co_await ReadExactAsync(stream, 4);
  if (!id) co_return std::nullopt;
  message.SetId(U32(*id));
  // The count is 0 for a frame without payload, which reads nothing and gives an empty vector.
  auto payload = co_await ReadExactAsync(stream, total - header);
  if (!payload) co_return std::nullopt;
  message.SetPayload(std::move(*payload));
  message.SetReadForm(extended, marker);
  co_return message;
}

}  // namespace tarvex::messaging
