// Feeds arbitrary bytes to the record reader as a peer's stream, once whole and once cut into buffers at
// positions drawn from the input, and checks that neither run crashes, reads out of bounds or hangs, that a
// malformed stream fails only with MessageFormatException and stays failed, and that both runs hand the owner
// the same records and the same data: the cut of the buffers must never change what the stream means.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "netclient/errors/message_format_exception.h"
#include "netclient/protocol/protocol_reader.h"
#include "netclient/testing/recording_reader_owner.h"
#include "netclient/testing/recording_tap.h"

using tarvex::netclient::MessageFormatException;
using tarvex::netclient::ProtocolReader;
using tarvex::netclient::test::RecordingReaderOwner;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Run {
  RecordingReaderOwner owner;
  tarvex::netclient::test::RecordingTap tap;
  bool failed = false;
};

void Decode(const std::vector<std::span<const uint8_t>>& buffers, Run& run) {
  ProtocolReader reader(run.owner);
  reader.AttachStream(&run.tap);
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (const auto& buffer : buffers) {
          try {
            co_await reader.DecodeAsync(buffer);
          } catch (const MessageFormatException&) {
            run.failed = true;
            break;
          }
          Check(reader.State() >= ProtocolReader::kStateLead && reader.State() <= ProtocolReader::kStateData);
        }
        if (run.failed) {
          Check(reader.Failed());
          bool refused = false;
          try {
            co_await reader.DecodeAsync(buffers.front());
          } catch (const MessageFormatException&) {
            refused = true;
          }
          Check(refused);
        }
      },
      [](std::exception_ptr e) { Check(e == nullptr); });
  io.run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte seeds the cuts; the rest is the stream.
  uint32_t state = data[0] * 2654435761u + 1;
  const std::span<const uint8_t> stream(data + 1, size - 1);

  Run whole;
  Decode({stream}, whole);

  std::vector<std::span<const uint8_t>> cut;
  size_t at = 0;
  while (at < stream.size()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t length = std::min<size_t>(state % 300, stream.size() - at);
    cut.push_back(stream.subspan(at, length));
    at += length;
  }
  Run pieces;
  Decode(cut, pieces);

  Check(whole.failed == pieces.failed);
  Check(whole.owner.data == pieces.owner.data);
  // The pass-through tap gets the same bytes however the stream was cut.
  if (!whole.failed) Check(whole.tap.copied == pieces.tap.copied);
  Check(whole.owner.data.size() <= stream.size());
  std::vector<RecordingReaderOwner::Call> a, b;
  for (const auto& call : whole.owner.calls) {
    if (call.callback != tarvex::netclient::SessionCallback::kHandleDataAsync) a.push_back(call);
  }
  for (const auto& call : pieces.owner.calls) {
    if (call.callback != tarvex::netclient::SessionCallback::kHandleDataAsync) b.push_back(call);
  }
  Check(a.size() == b.size());
  for (size_t i = 0; i < a.size(); ++i) Check(a[i].callback == b[i].callback && a[i].fields == b[i].fields);
  return 0;
}
