#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "foundation/common/byte_stream.h"

namespace tarvex::messaging {

// The unit that a message session exchanges with its peer: a 32-bit id (service group in bits 16-31, reply
// flag in bit 15, code in bits 0-15), a sequence that pairs a reply with its request (0 in a request: no reply
// wanted; only its low 16 bits travel) and an opaque payload. On the wire it is one MessageFrame (see
// message_frame.h), in the form that the session chose; a message never guesses the form.
//
// A message is a value; it is not locked. Absent and empty payloads are the same.
class Message {
 public:
  Message() = default;
  // The payload is a private copy of the bytes.
  Message(int32_t sequence, uint32_t id, std::span<const uint8_t> payload = {});
  Message(int32_t sequence, uint32_t id, std::vector<uint8_t>&& payload);

  // Clears sequence, id and payload.
  void Reset();
  // Stores the id; the payload becomes a private copy of the bytes (none when they are empty).
  void SetContent(uint32_t id, std::span<const uint8_t> bytes);

  int32_t Sequence() const { return sequence_; }
  void SetSequence(int32_t sequence) { sequence_ = sequence; }
  uint32_t Id() const { return id_; }
  void SetId(uint32_t id) { id_ = id; }
  uint16_t Group() const { return static_cast<uint16_t>(id_ >> 16); }
  void SetGroup(uint16_t group) { id_ = (id_ & 0xFFFFu) | (static_cast<uint32_t>(group) << 16); }
  uint16_t Code() const { return static_cast<uint16_t>(id_); }
  void SetCode(uint16_t code) { id_ = (id_ & 0xFFFF0000u) | code; }
  bool IsReply() const { return (id_ & 0x8000u) != 0; }
  int32_t PayloadLength() const { return static_cast<int32_t>(payload_.size()); }
  const std::vector<uint8_t>& Payload() const { return payload_; }
  void SetPayload(std::vector<uint8_t> payload) { payload_ = std::move(payload); }

  // The form in which the message was last read; the first header field of an extended frame as read.
  bool Extended() const { return extended_; }
  uint16_t Marker() const { return marker_; }
  void SetReadForm(bool extended, uint16_t marker) {
    extended_ = extended;
    marker_ = marker;
  }

  // The payload's first little-endian 32-bit value (the result of a Completion); none when the payload holds
  // fewer than 4 bytes.
  std::optional<int32_t> ReadFirstInt32() const;

  // The group's low 16 bits shifted left by 16, OR the code's low 16 bits.
  static constexpr uint32_t MakeId(uint32_t group, uint32_t code) { return ((group & 0xFFFFu) << 16) | (code & 0xFFFFu); }

  // The whole frame in the chosen form. A payload that the form cannot describe (MessageFrame::MaxPayload)
  // throws std::length_error; the message server checks before it gets here.
  std::vector<uint8_t> ToBytes(bool extended) const;
  // Writes the whole frame in one write and flushes the stream. The caller serialises writes to one stream.
  void WriteTo(foundation::ByteStream& stream, bool extended) const;
  asio::awaitable<void> WriteAsync(foundation::ByteStream& stream, bool extended) const;

  // Reads one frame, field by field and then the payload, never past its end. None when the stream ends
  // before the frame is complete. A frame whose total is below its header size or above maxFrameLength
  // throws MessageFormatError before anything more is read or allocated.
  static asio::awaitable<std::optional<Message>> ReadAsync(foundation::ByteStream& stream, bool extended,
                                                           size_t maxFrameLength);
  // Exactly count bytes, or none when the stream ends first. A count of 0 gives an empty array at once.
  static asio::awaitable<std::optional<std::vector<uint8_t>>> ReadExactAsync(foundation::ByteStream& stream,
                                                                             size_t count);

  friend bool operator==(const Message& a, const Message& b) {
    return a.sequence_ == b.sequence_ && a.id_ == b.id_ && a.payload_ == b.payload_;
  }

 private:
  int32_t sequence_ = 0;
  uint32_t id_ = 0;
  std::vector<uint8_t> payload_;
  bool extended_ = false;
  uint16_t marker_ = 0;
};

}  // namespace tarvex::messaging
