// Feeds arbitrary bytes to both typed-record readers: every record either parses or is refused with
// InvalidRecordData (or, for the stream reader, RecordStreamEnded); a parsed record writes back no more bytes
// than its header announced, and both readers agree on what they read.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "foundation/testing/memory_byte_stream.h"
#include "host/recordstream/invalid_record_data.h"
#include "host/recordstream/record_stream.h"

namespace {

using namespace tarvex::host;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The records of `bytes` as the buffer reader sees them, each written back; stops at the first refusal.
std::vector<std::vector<uint8_t>> ReadFromBuffer(std::span<const uint8_t> bytes) {
  std::vector<std::vector<uint8_t>> records;
  size_t offset = 0;
  while (offset < bytes.size()) {
    size_t consumed = 0;
    try {
      const auto record = RecordStream::ReadRecord(bytes.subspan(offset), 0, &consumed);
      auto written = RecordStream::Serialize(*record);
      Check(written.size() <= consumed);
      records.push_back(std::move(written));
    } catch (const InvalidRecordData&) {
      break;
    }
    offset += consumed;
  }
  return records;
}

std::vector<std::vector<uint8_t>> ReadFromStream(std::span<const uint8_t> bytes, size_t readSize) {
  tarvex::foundation::MemoryByteStream stream(bytes);
  stream.SetReadSizes({readSize});
  std::vector<std::vector<uint8_t>> records;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (stream.InputLeft() > 0) {
          try {
            const auto record = co_await RecordStream::ReadRecordAsync(stream, 0);
            records.push_back(RecordStream::Serialize(*record));
          } catch (const InvalidRecordData&) {
            co_return;
          } catch (const RecordStreamEnded&) {
            co_return;
          }
        }
      },
      [](std::exception_ptr failure) { Check(!failure); });
  io.run();
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t readSize = 1 + data[0] % 16;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  Check(ReadFromBuffer(bytes) == ReadFromStream(bytes, readSize));
  return 0;
}
