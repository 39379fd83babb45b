/*
 * Encodes a message as a frame, and cuts incoming bytes back into messages. The reader keeps its
 * unread bytes between begin_ and end_ of one buffer: WritableTail gives room, Commit counts what
 * was filled in, and Next takes one frame off the front. One read can bring several frames, so
 * Next is to be repeated until it asks for more.
 */
#include "messaging/server/message_frame.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "messaging/server/little_endian.h"

namespace tarvex::messaging {

size_t MessageFrame::MaxPayload(bool extended, size_t maxFrameLength) {
  const size_t header = HeaderSize(extended);
  // Gives 0, not a wrapped huge number, when the limit is smaller than the header.
  size_t limit = maxFrameLength > header ? maxFrameLength - header : 0;
  if (!extended) limit = std::min(limit, kShortMaxPayload);
  // The extended total is a 32-bit field.
  return std::min<size_t>(limit, 0x7FFFFFFFu - header);
}

void MessageFrame::Encode(const Message& message, bool extended, std::vector<uint8_t>& out) {
  const size_t payload = message.Payload().size();
  const size_t header = HeaderSize(extended);
  // Checked before out is touched, so this throw leaves the caller's bytes as they were.
  if (payload > (extended ? 0x7FFFFFFFu - header : kShortMaxPayload)) {
    throw std::length_error("payload too long for the frame form");
  }
  const auto total = static_cast<uint32_t>(payload + header);
  out.reserve(out.size() + total);
  // Just the low 16 bits travel: 65537 is sent as 1.
  const auto sequence = static_cast<uint16_t>(message.Sequence());
  if (extended) {
    little_endian::PutUInt16(out, kExtendedMarker);
    little_endian::PutUInt16(out, 0);
    little_endian::PutUInt32(out, total);
    little_endian::PutUInt16(out, sequence);
    little_endian::PutUInt16(out, 0);
  } else {
    little_endian::PutUInt16(out, static_cast<uint16_t>(total));
    little_endian::PutUInt16(out, sequence);
  }
  little_endian::PutUInt32(out, message.Id());
  out.insert(out.end(), message.Payload().begin(), message.Payload().end());
}

MessageFrameReader::MessageFrameReader(bool extended, size_t maxFrameLength)
    : extended_(extended), maxFrameLength_(maxFrameLength) {}

// Drops the unread bytes and lifts an earlier kMalformed; the buffer keeps its storage.
void MessageFrameReader::Restart(bool extended, size_t maxFrameLength) {
  extended_ = extended;
  maxFrameLength_ = maxFrameLength;
  begin_ = end_ = 0;
  poisoned_ = false;
}

void MessageFrameReader::Compact() {
  if (begin_ == 0) return;
  // The old and new places can overlap, which memcpy does not allow.
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
}

// Moving comes before growing: with a buffer of 16, begin_ 10, end_ 14 and a minimum of 8, two
// bytes are free, and after the move twelve, so nothing is allocated. The span may be longer than
// the minimum and is good until the next call that moves or resizes the buffer.
std::span<uint8_t> MessageFrameReader::WritableTail(size_t minimum) {
  if (buffer_.size() - end_ < minimum) {
    Compact();
    if (buffer_.size() - end_ < minimum) buffer_.resize(end_ + minimum);
  }
  return std::span<uint8_t>(buffer_).subspan(end_);
}

void MessageFrameReader::Commit(size_t count) { end_ += std::min(count, buffer_.size() - end_); }

void MessageFrameReader::Append(std::span<const uint8_t> bytes) {
  auto tail = WritableTail(bytes.size());
  std::copy(bytes.begin(), bytes.end(), tail.begin());
  Commit(bytes.size());
}

MessageFrameReader::Result MessageFrameReader::Next(Message& message) {
  // After a wrong length the start of the next frame is unknown, so the reader stays stopped until
  // Restart.
  if (poisoned_) return Result::kMalformed;
  const size_t header = MessageFrame::HeaderSize(extended_);
  const size_t available = end_ - begin_;
  const uint8_t* p = buffer_.data() + begin_;
  auto u16 = [p](size_t at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); };
  auto u32 = [p](size_t at) {
    return static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
           (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
  };
  // The total is checked as soon as its field is in, before waiting for (or allocating) anything more.
  const size_t totalEnd = extended_ ? 8 : 2;
  if (available < totalEnd) return Result::kNeedMore;
  const size_t total = extended_ ? u32(4) : u16(0);
  if (total < header || total > maxFrameLength_) {
    poisoned_ = true;
    return Result::kMalformed;
  }
  // Nothing has been consumed or written to message yet, so a later call starts again at the same
  // frame.
  if (available < total) return Result::kNeedMore;
  if (extended_) {
    message.SetSequence(u16(8));
    message.SetId(u32(12));
    message.SetReadForm(true, u16(0));
  } else {
    message.SetSequence(u16(2));
    message.SetId(u32(4));
    message.SetReadForm(false, 0);
  }
  // A copy, so the message does not depend on the buffer, which later calls move and resize.
  message.SetPayload(std::vector<uint8_t>(p + header, p + total));
  begin_ += total;
  // An emptied buffer starts again at 0, which spares Compact a move.
  if (begin_ == end_) begin_ = end_ = 0;
  return Result::kMessage;
}

}  // namespace tarvex::messaging
