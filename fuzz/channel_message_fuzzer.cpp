// Feeds arbitrary bytes to the stream channel's message reader (RecordDispatcher over a completed byte ring,
// the way the channel reads its inbound side) and reads messages until the reading ends. The first byte
// chooses the plain stream (even) or the zlib one (odd: the rest goes through the decompressor as it came).
// It checks that nothing crashes, reads out of bounds or hangs, and that a malformed stream fails only with
// the channel's refusals: ResultCodeException (0xC004C01A or, for a refused version, 0xC004C002) or the
// decompressor's MessageFormatException.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "netclient/common/blocking_byte_ring.h"
#include "netclient/common/zlib_decompressing_stream.h"
#include "netclient/errors/message_format_exception.h"
#include "netclient/errors/result_code_exception.h"
#include "netclient/protocol/record_dispatcher.h"

using tarvex::netclient::BlockingByteRing;
using tarvex::netclient::MessageFormatException;
using tarvex::netclient::RecordDispatcher;
using tarvex::netclient::ResultCodeException;
using tarvex::netclient::ZlibDecompressingStream;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

int SubscribeAll(RecordDispatcher& d, int& raised) {
  auto count = [&raised](auto&&...) { ++raised; };
  d.Event01.Subscribe(count);
  d.Event02.Subscribe(count);
  d.Event03.Subscribe(count);
  d.Event04.Subscribe(count);
  d.Event05.Subscribe(count);
  d.Event06.Subscribe(count);
  d.Event07.Subscribe(count);
  d.Event08.Subscribe(count);
  d.Event09.Subscribe(count);
  d.Event10.Subscribe(count);
  d.Event11.Subscribe(count);
  d.Event12.Subscribe(count);
  d.Event13.Subscribe(count);
  d.Event14.Subscribe(count);
  d.Event15.Subscribe(count);
  d.Event16.Subscribe(count);
  return 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool wrapped = (data[0] & 1) != 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  auto ring = std::make_shared<BlockingByteRing>(static_cast<int32_t>(bytes.size() + 1));
  ring->WriteBytes(bytes);
  ring->CompleteWriting();
  std::shared_ptr<tarvex::foundation::ByteStream> source = ring;
  if (wrapped) source = std::make_shared<ZlibDecompressingStream>(ring);
  RecordDispatcher dispatcher(source);
  int raised = 0;
  SubscribeAll(dispatcher, raised);
  bool finished = false;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          // Every message takes at least its 16-byte header, so the input bounds the count.
          for (size_t round = 0; round <= bytes.size() / 16 + 1; ++round) {
            if (co_await dispatcher.ReadMessageAsync()) break;
          }
        } catch (const ResultCodeException& e) {
          Check(e.Code() == static_cast<int32_t>(0xC004C01A) || e.Code() == static_cast<int32_t>(0xC004C002));
        } catch (const MessageFormatException&) {
          Check(wrapped);
        }
        finished = true;
      },
      asio::detached);
  io.run();
  Check(finished);
  return 0;
}
