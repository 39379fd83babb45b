/*
 * Plays the server end of a TLS connection: it accepts a loopback socket, runs the handshake and
 * offers the result first as a byte stream, then as a transport. Accept must finish before a
 * TlsAnsweringTransport is built around the stream, because that constructor also gives the stream
 * the weak self-reference its Close needs. Reads, writes and the close are all sent to the
 * stream's strand, whichever thread calls them. Closing the transport flips a guarded flag once
 * and passes the close on to the stream.
 */
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/common/byte_stream.h"
#include "foundation/common/task_pool.h"
#include "transport/common/transport.h"

namespace tarvex::netclient::test {

// The TLS server side of the tests' answering end: one accepted loopback socket secured in the server role
// with a certificate and key from files, as a ByteStream. Every operation of the TLS stream runs on one
// strand, since the session reads and writes from different task-pool threads at once.
class TlsAnsweringStream final : public foundation::ByteStream {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  // Accepts the next connection of the acceptor and runs the server handshake; throws on failure.
  static std::shared_ptr<TlsAnsweringStream> Accept(asio::ip::tcp::acceptor& acceptor, const std::string& certificateFile,
                                                   const std::string& keyFile) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->use_certificate_chain_file(certificateFile);
    context->use_private_key_file(keyFile, asio::ssl::context::pem);
    Strand strand = asio::make_strand(foundation::TaskPool::Executor());
    // The constructor is private, so std::make_shared could not reach it.
    auto stream = std::shared_ptr<TlsAnsweringStream>(new TlsAnsweringStream(strand, context));
    // Blocks until a client connects. The accepted socket is the layer beneath TLS and already
    // carries the strand as its executor.
    acceptor.accept(stream->tls_.next_layer());
    stream->tls_.next_layer().set_option(asio::ip::tcp::no_delay(true));
    // The handshake runs on the strand while this thread waits in get(), which also rethrows a
    // handshake error. Another pool thread must be free to run it if the caller is itself on the
    // pool.
    asio::co_spawn(
        strand, [stream]() -> asio::awaitable<void> {
          co_await stream->tls_.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        },
        asio::use_future)
        .get();
    return stream;
  }

  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken) override {
    // The TLS work runs on the strand and the caller resumes on its own executor. The buffer is
    // captured as a view, so its memory must last until the read completes.
    co_return co_await asio::co_spawn(
        strand_,
        [this, buffer]() -> asio::awaitable<size_t> {
          std::error_code error;
          const size_t n = co_await tls_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                         asio::redirect_error(asio::use_awaitable, error));
          // Both a proper TLS close and a TCP connection that ended without one count as the end
          // of the stream, returned as 0.
          if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) co_return 0;
          if (error) throw std::system_error(error);
          co_return n;
        },
        asio::use_awaitable);
  }

  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    // The strand orders the single steps of a write, not whole writes, so a second write must wait
    // until this one has finished.
    co_await asio::co_spawn(
        strand_,
        [this, buffers]() -> asio::awaitable<void> { co_await asio::async_write(tls_, buffers, asio::use_awaitable); },
        asio::use_awaitable);
  }

  void Write(std::span<const asio::const_buffer> buffers) override {
    // Blocks until everything is written and rethrows a failure. Calling it from the strand would
    // deadlock, since the write needs the strand that the caller is holding.
    asio::co_spawn(
        strand_,
        [this, buffers]() -> asio::awaitable<void> { co_await asio::async_write(tls_, buffers, asio::use_awaitable); },
        asio::use_future)
        .get();
  }

  // Ends the connection: the peer sees the end of its stream.
  void Close() {
    // Returns before the socket is closed. The locked pointer keeps the stream alive until the
    // posted work has run.
    asio::post(strand_, [self = self_.lock()] {
      if (!self) return;
      std::error_code ignored;
      self->tls_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      self->tls_.next_layer().close(ignored);
    });
  }

 private:
  // Members are initialised in declaration order, so context_ must stay declared before tls_,
  // which is built from it.
  TlsAnsweringStream(Strand strand, std::shared_ptr<asio::ssl::context> context)
      : strand_(strand), context_(std::move(context)), tls_(strand, *context_) {}

  Strand strand_;
  std::shared_ptr<asio::ssl::context> context_;
  asio::ssl::stream<asio::ip::tcp::socket> tls_;
  // Weak, so that the stream does not keep itself alive. It is empty until a TlsAnsweringTransport
  // takes the stream, and until then Close does nothing.
  std::weak_ptr<TlsAnsweringStream> self_;

  friend class TlsAnsweringTransport;
};

// The accepted TLS connection as the transport an answering protocol session attaches to.
class TlsAnsweringTransport final : public transport::Transport {
 public:
  explicit TlsAnsweringTransport(std::shared_ptr<TlsAnsweringStream> stream) : stream_(std::move(stream)) {
    // Uses the member because the parameter has just been moved from; the stream must not be null.
    stream_->self_ = stream_;
  }

  transport::TransportKind Kind() const override { return transport::transport_kind::kTls; }
  asio::awaitable<transport::ConnectionInfo> ConnectAsync(transport::TransportKind, std::string, int32_t,
                                                          transport::ConnectOptions) override {
    // There is no co_await or co_return here, so the exception leaves the call itself rather than
    // a later await.
    throw std::logic_error("an accepted transport does not connect");
  }
  std::shared_ptr<foundation::ByteStream> Stream() override { return stream_; }
  // Tells only whether Close was called on this side; a peer that hangs up does not change it.
  bool IsConnected() override {
    std::lock_guard lock(mutex_);
    return !closed_;
  }
  void ApplyFlag(bool flag) override { flag_ = flag; }
  bool TransportFlag() const override { return flag_; }
  bool AutoFlush() const override { return true; }
  void SetAutoFlush(bool) override {}
  void Close(bool) override {
    {
      std::lock_guard lock(mutex_);
      // Makes repeated calls harmless, such as Dispose after Close. The stream is closed after the
      // lock is released.
      if (closed_) return;
      closed_ = true;
    }
    stream_->Close();
  }
  bool Query() const override { return false; }
  int32_t Mode() const override { return 0; }
  void SetPaused(bool) override {}
  std::any NegotiationInput() override { return {}; }
  void InstallValue(int32_t) override {}
  std::optional<std::string> Description() override { return std::nullopt; }
  void Dispose() noexcept override { Close(true); }

 private:
  std::shared_ptr<TlsAnsweringStream> stream_;
  std::mutex mutex_;
  bool closed_ = false;
  bool flag_ = false;
};

}  // namespace tarvex::netclient::test
