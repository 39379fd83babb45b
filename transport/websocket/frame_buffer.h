#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarvex::transport {

// Outgoing payload with room for a frame header in front of it, so that header and payload leave in one
// contiguous write.
//
//   [0, Headroom)                 room for the header, written just in front of the read position
//   [read, write)                 unsent payload
//   [write, Capacity)             free
//
// Invariant: Headroom <= read <= write <= Capacity; a new or reset buffer has read = write = Headroom.
// Bad counts throw std::out_of_range. Not thread-safe: it belongs to the stream's writer.
class FrameBuffer {
 public:
  FrameBuffer(int32_t capacity, int32_t headroom);

  int32_t Capacity() const { return capacity_; }
  int32_t Headroom() const { return headroom_; }
  int32_t ReadPosition() const { return read_; }
  int32_t WritePosition() const { return write_; }

  int32_t Count() const { return write_ - read_; }
  int32_t FreeAtEnd() const { return capacity_ - write_; }
  int32_t FreeTotal() const { return capacity_ - headroom_ - Count(); }

  void Reset();
  // Moves the unsent bytes to the headroom's end; returns the free room at the end afterwards.
  int32_t Compact();

  std::span<uint8_t> HeaderSegment(int32_t n);
  std::span<uint8_t> Unsent();
  std::span<uint8_t> WithHeader(int32_t n);
  std::span<uint8_t> Writable();
  void CommitWrite(int32_t n);
  void CommitRead(int32_t n);

 private:
  void CheckHeader(int32_t n) const;

  std::vector<uint8_t> data_;
  int32_t capacity_;
  int32_t headroom_;
  int32_t read_;
  int32_t write_;
};

}  // namespace tarvex::transport
