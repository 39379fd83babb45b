// Feeds arbitrary bytes to the message frame reader as a peer's session stream (the first byte picks the form
// and the split), once whole and once cut into pieces, and decodes every call request and call reply it gets.
// Checks that nothing crashes, reads out of bounds, allocates past the frame cap or hangs; that both runs
// give the same messages and the same verdict; that a malformed stream stays refused; and that the call
// readers fail only with MessageFormatError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "messaging/server/call_arguments.h"
#include "messaging/server/call_result_reader.h"
#include "messaging/server/message_format_error.h"
#include "messaging/server/message_frame.h"

using tarvex::messaging::CallMessageReader;
using tarvex::messaging::CallResultReader;
using tarvex::messaging::Message;
using tarvex::messaging::MessageFormatError;
using tarvex::messaging::MessageFrameReader;

namespace {

constexpr size_t kCap = 1 << 20;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Outcome {
  std::vector<Message> messages;
  bool malformed = false;
};

Outcome Read(bool extended, std::span<const uint8_t> bytes, size_t piece) {
  MessageFrameReader reader(extended, kCap);
  Outcome outcome;
  size_t at = 0;
  while (at < bytes.size() && !outcome.malformed) {
    const size_t n = std::min(piece, bytes.size() - at);
    reader.Append(bytes.subspan(at, n));
    at += n;
    for (;;) {
      Message m;
      const auto r = reader.Next(m);
      if (r == MessageFrameReader::Result::kMalformed) {
        outcome.malformed = true;
        Message again;
        Check(reader.Next(again) == MessageFrameReader::Result::kMalformed);
        break;
      }
      if (r == MessageFrameReader::Result::kNeedMore) break;
      Check(m.Payload().size() <= kCap);
      outcome.messages.push_back(std::move(m));
    }
  }
  return outcome;
}

void Decode(const Message& message) {
  try {
    CallMessageReader call(message);
    Check(call.Values().size() + 1 == call.Signature().size());
  } catch (const MessageFormatError&) {
  }
  try {
    // The payload doubles as its own signature: any code from the peer's bytes.
    const auto& p = message.Payload();
    CallResultReader reply(message, std::span<const uint8_t>(p).first(std::min<size_t>(p.size(), 16)));
  } catch (const MessageFormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool extended = (data[0] & 1) != 0;
  const size_t piece = 1 + (data[0] >> 1);
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  const Outcome whole = Read(extended, bytes, bytes.size() + 1);
  const Outcome cut = Read(extended, bytes, piece);
  Check(whole.malformed == cut.malformed);
  Check(whole.messages == cut.messages);
  for (const auto& m : whole.messages) Decode(m);
  return 0;
}
