#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "messaging/server/message.h"

namespace tarvex::messaging {

// The two header forms of a message on the session's byte stream, all fields little-endian. Frames follow
// each other back to back. The form is chosen per session and handed to every read and write; the reader
// never guesses it from the bytes.
//
//   short (8 bytes):     u16 total (= payload + 8) | u16 sequence | u32 id | payload
//   extended (16 bytes): u16 marker (written 2, read and kept, not checked) | u16 0 | u32 total (= payload + 16)
//                        | u16 sequence | u16 0 | u32 id | payload
//
// The short form carries at most 65527 payload bytes. Every frame is also capped by a frame maximum (16 MiB
// unless configured): a peer's total above it, or below the header size, is a malformed frame, refused before
// anything is allocated.
class MessageFrame {
 public:
  static constexpr size_t kShortHeaderSize = 8;
  static constexpr size_t kExtendedHeaderSize = 16;
  static constexpr size_t kShortMaxPayload = 65535 - kShortHeaderSize;
  static constexpr size_t kDefaultMaxFrameLength = 16u * 1024 * 1024;
  static constexpr uint16_t kExtendedMarker = 2;

  static constexpr size_t HeaderSize(bool extended) { return extended ? kExtendedHeaderSize : kShortHeaderSize; }
  // The largest payload a frame of the form may carry under the frame maximum.
  static size_t MaxPayload(bool extended, size_t maxFrameLength);

  // Appends the whole frame of the message; throws std::length_error when the payload exceeds what the form
  // can describe (the frame maximum is the caller's check).
  static void Encode(const Message& message, bool extended, std::vector<uint8_t>& out);
};

// Takes a session's bytes incrementally and gives whole messages: add bytes (or read straight into the
// writable tail), then take the next whole message or nothing yet. A malformed frame poisons the reader: it
// gives nothing after it. One reader per session stream; not thread-safe.
class MessageFrameReader {
 public:
  enum class Result { kMessage, kNeedMore, kMalformed };

  MessageFrameReader(bool extended, size_t maxFrameLength);

  void Append(std::span<const uint8_t> bytes);
  // Room for at least `minimum` bytes after what is buffered; Commit tells how many were filled.
  std::span<uint8_t> WritableTail(size_t minimum);
  void Commit(size_t count);

  Result Next(Message& message);

  // Drops buffered bytes and the poison, for a new stream; the form and the maximum may change with it.
  void Restart(bool extended, size_t maxFrameLength);
  size_t Buffered() const { return end_ - begin_; }
  bool IsPoisoned() const { return poisoned_; }

 private:
  void Compact();

  bool extended_;
  size_t maxFrameLength_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool poisoned_ = false;
};

}  // namespace tarvex::messaging
