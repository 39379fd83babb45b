/*
 * Inflates an inner stream on demand: ReadAsync feeds input_ through Inflate and awaits more
 * compressed bytes when the buffered ones yield nothing. The unread input is the range from
 * inputStart_ to inputEnd_, which Inflate shortens by what zlib took, so leftovers serve the next
 * read. ended_ is set at the zlib trailer and makes later reads return 0.
 */
#include "netclient/common/zlib_decompressing_stream.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "netclient/errors/message_format_exception.h"
#include "netclient/wire/channel_texts.h"

namespace tarvex::netclient {

struct ZlibDecompressingStream::State {
  z_stream stream{};
};

ZlibDecompressingStream::ZlibDecompressingStream(std::shared_ptr<foundation::ByteStream> inner)
    : inner_(std::move(inner)), state_(std::make_unique<State>()), input_(kInputBufferSize) {
  // Checked before inflateInit2: the destructor does not run when a constructor throws, so zlib
  // must hold nothing yet.
  if (!inner_) throw std::invalid_argument("A decompressing stream needs an inner stream.");
  if (inflateInit2(&state_->stream, ChannelTexts::kZlibWindowBits) != Z_OK) {
    throw std::runtime_error("zlib could not start a decompressor.");
  }
}

ZlibDecompressingStream::~ZlibDecompressingStream() {
  inflateEnd(&state_->stream);
}

size_t ZlibDecompressingStream::Inflate(std::span<uint8_t> buffer) {
  auto& z = state_->stream;
  z.next_in = input_.data() + inputStart_;
  z.avail_in = static_cast<uInt>(inputEnd_ - inputStart_);
  z.next_out = buffer.data();
  z.avail_out = static_cast<uInt>(buffer.size());
  // Z_BUF_ERROR means only that no progress was possible, and the caller can go on with more
  // input. Other codes, Z_NEED_DICT among them, are refused below.
  const int result = inflate(&z, Z_NO_FLUSH);
  inputStart_ = inputEnd_ - z.avail_in;
  const size_t produced = buffer.size() - z.avail_out;
  if (result == Z_STREAM_END) {
    ended_ = true;
  } else if (result != Z_OK && result != Z_BUF_ERROR) {
    throw MessageFormatException("The compressed channel stream is not valid.");
  }
  return produced;
}

asio::awaitable<size_t> ZlibDecompressingStream::ReadAsync(std::span<uint8_t> buffer,
                                                           foundation::CancellationToken token) {
  if (buffer.empty()) co_return 0;
  for (;;) {
    if (ended_) co_return 0;
    if (inputStart_ < inputEnd_) {
      const size_t before = inputStart_;
      const size_t produced = Inflate(buffer);
      if (produced > 0) co_return produced;
      // Input that held only headers or flush markers is used up; input zlib took nothing of needs more.
      if (inputStart_ != before && inputStart_ < inputEnd_) continue;
      if (inputStart_ < inputEnd_) {
        // Keep the unused tail and read behind it.
        std::copy(input_.begin() + static_cast<std::ptrdiff_t>(inputStart_),
                  input_.begin() + static_cast<std::ptrdiff_t>(inputEnd_), input_.begin());
        inputEnd_ -= inputStart_;
        inputStart_ = 0;
        // zlib made no progress on a full buffer, and no room is left to read more behind it.
        if (inputEnd_ == input_.size()) throw MessageFormatException("The compressed channel stream is not valid.");
        const size_t more = co_await inner_->ReadAsync(std::span<uint8_t>(input_).subspan(inputEnd_), token);
        if (more == 0) co_return 0;
        inputEnd_ += more;
        continue;
      }
    }
    // The trailer may just have been consumed without output; without this check the read would
    // wait on the inner stream for bytes that need not come.
    if (ended_) co_return 0;
    inputStart_ = 0;
    inputEnd_ = co_await inner_->ReadAsync(input_, token);
    if (inputEnd_ == 0) co_return 0;
  }
}

asio::awaitable<void> ZlibDecompressingStream::WriteAsync(std::span<const asio::const_buffer>) {
  // Thrown when awaited, since the co_return makes this a coroutine; Write below throws at the
  // call.
  throw std::logic_error("A decompressing stream cannot be written.");
  co_return;
}

void ZlibDecompressingStream::Write(std::span<const asio::const_buffer>) {
  throw std::logic_error("A decompressing stream cannot be written.");
}

}  // namespace tarvex::netclient
