/*
 * Keeps unsent bytes between read_ and write_ in one fixed array, with room before them so that a
 * frame header and its payload form a single span. Callers fill Writable and then call
 * CommitWrite, or send from Unsent or WithHeader and then call CommitRead.
 */
#include "transport/websocket/frame_buffer.h"

#include <cstring>
#include <stdexcept>

namespace tarvex::transport {

FrameBuffer::FrameBuffer(int32_t capacity, int32_t headroom)
    : capacity_(capacity), headroom_(headroom), read_(headroom), write_(headroom) {
  if (headroom < 0 || capacity < headroom) throw std::out_of_range("frame buffer headroom exceeds capacity");
  data_.resize(static_cast<std::size_t>(capacity));
}

void FrameBuffer::Reset() {
  read_ = write_ = headroom_;
}

// Moves the unsent bytes back to the headroom and returns the space after them. With capacity 100,
// headroom 10, read_ 40 and write_ 60, the 20 bytes move to 10, write_ becomes 30 and 70 is
// returned. The ranges may overlap, hence memmove.
int32_t FrameBuffer::Compact() {
  const int32_t count = Count();
  if (read_ != headroom_ && count > 0) std::memmove(data_.data() + headroom_, data_.data() + read_, count);
  read_ = headroom_;
  write_ = headroom_ + count;
  return capacity_ - write_;
}

void FrameBuffer::CheckHeader(int32_t n) const {
  if (n < 0 || n > headroom_ || n > read_) throw std::out_of_range("frame header larger than the headroom");
}

std::span<uint8_t> FrameBuffer::HeaderSegment(int32_t n) {
  CheckHeader(n);
  return {data_.data() + read_ - n, static_cast<std::size_t>(n)};
}

std::span<uint8_t> FrameBuffer::Unsent() {
  return {data_.data() + read_, static_cast<std::size_t>(Count())};
}

std::span<uint8_t> FrameBuffer::WithHeader(int32_t n) {
  CheckHeader(n);
  return {data_.data() + read_ - n, static_cast<std::size_t>(n + Count())};
}

std::span<uint8_t> FrameBuffer::Writable() {
  return {data_.data() + write_, static_cast<std::size_t>(FreeAtEnd())};
}

void FrameBuffer::CommitWrite(int32_t n) {
  if (n < 0 || n > FreeAtEnd()) throw std::out_of_range("commit past the frame buffer's end");
  write_ += n;
}

void FrameBuffer::CommitRead(int32_t n) {
  if (n < 0 || n > Count()) throw std::out_of_range("commit past the unsent bytes");
  read_ += n;
}

}  // namespace tarvex::transport
