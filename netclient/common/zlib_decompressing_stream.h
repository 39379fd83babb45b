#pragma once

#include <memory>
#include <span>
#include <vector>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/byte_stream.h"

namespace tarvex::netclient {

// A read-only ByteStream that decompresses what it reads from an inner stream (the format of
// ZlibCompressingStream). A read returns at least one decompressed byte, or 0 once the inner stream has
// ended or the compressed stream's trailer has come. Output is produced only as far as the caller's buffer
// reaches, so a small compressed input never expands into a large allocation here. Compressed bytes that
// are not a valid stream fail the read with MessageFormatException. Writes are refused (std::logic_error).
// One read at a time.
class ZlibDecompressingStream : public foundation::ByteStream {
 public:
  static constexpr size_t kInputBufferSize = 4096;

  explicit ZlibDecompressingStream(std::shared_ptr<foundation::ByteStream> inner);
  ~ZlibDecompressingStream() override;
  ZlibDecompressingStream(const ZlibDecompressingStream&) = delete;
  ZlibDecompressingStream& operator=(const ZlibDecompressingStream&) = delete;

  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken token = {}) override;
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override;
  void Write(std::span<const asio::const_buffer> buffers) override;

 private:
  struct State;
  // Inflates from the buffered input into the buffer; the count produced.
  size_t Inflate(std::span<uint8_t> buffer);

  std::shared_ptr<foundation::ByteStream> inner_;
  std::unique_ptr<State> state_;
  std::vector<uint8_t> input_;
  size_t inputStart_ = 0;
  size_t inputEnd_ = 0;
  bool ended_ = false;
};

}  // namespace tarvex::netclient
