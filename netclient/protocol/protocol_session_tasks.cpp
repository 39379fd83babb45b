// The long-running tasks of the protocol session: the connect operation, the receive loop, the authenticator
// pump, and the data operation.
#include <array>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "foundation/common/operation_canceled_exception.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_limits.h"
#include "foundation/common/task_pool.h"
#include "foundation/common/timeout_exception.h"
#include "foundation/errors/cause_code.h"
#include "foundation/errors/exception_base.h"
#include "foundation/logging/log_level.h"
#include "netclient/errors/connection_exception.h"
#include "netclient/errors/message_format_exception.h"
#include "netclient/errors/result_code_exception.h"
#include "netclient/protocol/protocol_session.h"

namespace tarvex::netclient {
namespace {

constexpr auto kTransport = foundation::log_category::kTransport;
constexpr auto kProtocol = foundation::log_category::kProtocol;

}  // namespace

int32_t ProtocolSession::CauseOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ConnectionException& e) {
    return e.Code();
  } catch (const ResultCodeException& e) {
    // Its own result code is the generic default; the cause travels in Code.
    return e.Code();
  } catch (const foundation::ExceptionBase& e) {
    return e.HResult();
  } catch (const std::system_error&) {
    return foundation::CauseCode::kConnectionLost;
  } catch (...) {
    return static_cast<int32_t>(0x80004005u);
  }
}

asio::awaitable<void> ProtocolSession::ConnectOperationAsync(transport::TransportKind kind,
                                                             std::string endpoint, int32_t port,
                                                             transport::ConnectOptions options) {
  std::exception_ptr failure;
  try {
    auto transport = Transport();
    std::weak_ptr<ProtocolSession> weak = weak_from_this();
    auto progress = std::move(options.Progress);
    options.Progress = [weak, progress](int32_t value) {
      if (progress) progress(value);
      if (auto self = weak.lock()) self->HandleValue(value);
    };
    auto connect = transport->ConnectAsync(kind, endpoint, port, std::move(options));
    auto info = co_await std::move(connect);
    log_.Trace(kProtocol, "connected to {0}:{1}", info.Endpoint.Address.Host, info.Endpoint.Address.Port);
    connectResultA_ = info.Endpoint;
    connectResultB_ = info.CertificateStatus;
    CreateWriter(transport);
    SendHello();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    ReportFailure(failure);
    RaiseDisconnected(CauseOf(failure));
    EndTransport(true);
    co_await EventsRaisedAsync();
    std::rethrow_exception(failure);
  }
  co_await ReceiveLoopAsync();
}

asio::awaitable<void> ProtocolSession::RunReceiveLoopAsync() {
  co_await ReceiveLoopAsync();
}

asio::awaitable<void> ProtocolSession::ReceiveLoopAsync() {
  std::exception_ptr failure;
  int32_t reason = foundation::CauseCode::kStreamEnded;
  try {
    auto stream = Transport()->Stream();
    // Close and Abort end the loop by closing the transport, which ends a pending read; a cancellable read
    // would race a cancellation wait against every socket read, which costs far more than the read itself.
    const auto token = foundation::CancellationToken::None();
    std::vector<uint8_t> buffer(kIdleReceiveBufferSize);
    bool filled = false;
    for (;;) {
      if (buffer.size() < kReceiveBufferSize && (filled || flags_.ready.load())) buffer.resize(kReceiveBufferSize);
      auto read = stream->ReadAsync(buffer, token);
      const size_t count = co_await std::move(read);
      filled = count == buffer.size();
      if (count == 0) {
        log_.Trace(kTransport, "end of stream");
        if (reader_->State() != ProtocolReader::kStateLead)
          log_.Trace(kProtocol, "the stream ended inside a record");
        break;
      }
      ++readCount_;
      const std::span<const uint8_t> received(buffer.data(), count);
      if (ExpectingUpgradeAnswer()) {
        // One byte at a time while the upgrade answer is due, so that the bytes after it are known exactly.
        for (size_t i = 0; i < count; ++i) {
          plainBytesAfter_ = count - i - 1;
          co_await reader_->DecodeAsync(received.subspan(i, 1));
          if (!ExpectingUpgradeAnswer() && i + 1 < count) {
            throw MessageFormatException("bytes after the upgrade answer");
          }
        }
      } else {
        co_await reader_->DecodeAsync(received);
      }

      if (!upgradeComplete_) continue;
      const auto upgraded = upgradedStream_;
      if (!upgraded) continue;
      if (reader_->State() != ProtocolReader::kStateLead)
        throw MessageFormatException("a record across the upgrade");
      upgradeComplete_ = false;
      stream = upgraded;
      flags_.upgradeDone = true;
      log_.Trace(kProtocol, "reading the secured stream");
      CheckReady();
    }
  } catch (const foundation::OperationCanceledException&) {
    log_.Trace(kProtocol, "receive loop cancelled");
    reason = abortCause_;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    ReportFailure(failure);
    reason = CauseOf(failure);
  }
  RaiseDisconnected(reason);
  // A clean end of the stream closes gracefully, so that what is still queued reaches the peer.
  EndTransport(failure != nullptr);
  // The task of the session completes once Event08 has been raised.
  co_await EventsRaisedAsync();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<size_t> ProtocolSession::ReadWithTimeoutAsync(foundation::ByteStream& stream,
                                                              std::span<uint8_t> buffer) {
  const auto token = cancellation_.Token();
  if (LoginComplete()) co_return co_await stream.ReadAsync(buffer, token);
  foundation::CancellationSource readCancel;
  auto registration = token.Register([readCancel]() mutable { readCancel.Cancel(); });
  const auto executor = co_await asio::this_coro::executor;
  auto readWork = stream.ReadAsync(buffer, readCancel.Token());
  const auto read = foundation::SpawnShared(executor, std::move(readWork));
  const std::chrono::milliseconds limit(authenticatorReadLimitMs_.load());
  const auto within = foundation::CompletesWithin(read, limit);
  const bool finished = co_await within.ResultAsync();
  // A login that completed while the read waited lifts the limit for that read too.
  if (!finished && !LoginComplete()) {
    readCancel.Cancel();
    co_await read.WaitAsync();  // the buffer must outlive the read
    const std::string message =
        "The authenticator's stream sent nothing for " + std::to_string(limit.count()) + " ms.";
    throw foundation::TimeoutException(message);
  }
  co_return co_await read.ResultAsync();
}

asio::awaitable<void> ProtocolSession::PumpAsync(std::shared_ptr<SecondaryChannelHandler> handler,
                                                 std::shared_ptr<foundation::ByteStream> stream,
                                                 std::optional<foundation::SharedTask<void>> previous) {
  const auto keepAlive = shared_from_this();
  // Leave the starting thread before the first read, which may block it.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (previous) co_await previous->WaitAsync();
  if (cancellation_.Token().IsCancellationRequested()) co_return;
  log_.Trace(kProtocol, "authenticator pump started: {0}", handler->TypeName());
  // Each read takes whatever the stream holds, up to what one packed write carries, and hands it to the
  // writer in one queued step: the same chunks of 240 bytes as before, in one system write rather than one
  // trip through the queue per chunk.
  std::vector<uint8_t> transfer(ProtocolWriter::kDataPerPackedWrite);
  // The chunks carry no select: they belong to the authenticator's channel, which its start selected, and
  // pass what waits for that channel's end.
  const ChannelStep ofChannel{ChannelUse::kNeeds, handler->ChannelId()};
  try {
    auto transport = Transport();
    const bool flushAfterSend = transport && transport->AutoFlush();
    bool sentSinceFlush = false;
    for (;;) {
      if (flushAfterSend && sentSinceFlush) {
        const auto flushed = EnqueueForResult([](ProtocolWriter& writer) { return writer.FlushAsync(); }, ofChannel);
        co_await flushed.ResultAsync();
        sentSinceFlush = false;
      }
      auto readStep = ReadWithTimeoutAsync(*stream, std::span<uint8_t>(transfer));
      const size_t count = co_await std::move(readStep);
      if (count == 0) break;
      // Behind every record queued before it, so that a channel's announce and open precede its data. The
      // step borrows the buffer: the next read waits until the step has been written or dropped.
      const std::span<const uint8_t> chunk(transfer.data(), count);
      const auto sent = EnqueueForResult(
          [chunk](ProtocolWriter& writer) { return writer.SendDataChunksAsync(chunk); }, ofChannel);
      co_await sent.ResultAsync();
      sentSinceFlush = true;
    }
    log_.Trace(kProtocol, "authenticator pump ended: {0}", handler->TypeName());
    handler->CloseOutgoing();
  } catch (const foundation::OperationCanceledException&) {
    log_.Trace(kProtocol, "authenticator pump cancelled");
  } catch (...) {
    FailFromOutside(std::current_exception());
  }
}

// Plain functions handing back the channel's own awaitable: no coroutine frame of ours per received run.
asio::awaitable<void> ProtocolSession::HandleDataAsync(std::span<const std::span<const uint8_t>> parts) {
  // The channel stays registered (and alive) while its write runs; the reader hands over the next record only
  // after it.
  if (currentChannel_) return currentChannel_->WriteIncomingPartsAsync(parts);
  size_t size = 0;
  for (const auto& part : parts) size += part.size();
  RefuseDataWithoutChannel(size);
}

asio::awaitable<void> ProtocolSession::SendRawAsync(std::span<const uint8_t> data) {
  if (currentChannel_) return currentChannel_->WriteIncomingAsync(data);
  RefuseDataWithoutChannel(data.size());
}

void ProtocolSession::RefuseDataWithoutChannel(size_t size) const {
  log_.Trace(kProtocol, "{0} data bytes without a current channel", static_cast<int64_t>(size));
  if (IsPeerNamed()) throw MessageFormatException("data without a current channel");
  throw ConnectionException(foundation::CauseCode::kNoCurrentChannel, "");
}

asio::awaitable<void> ProtocolSession::HandshakeStep1Async() {
  log_.Trace(kProtocol, "handshake step 1 is not part of this protocol");
  throw MessageFormatException();
  co_return;
}

asio::awaitable<void> ProtocolSession::HandshakeStep3Async() {
  log_.Trace(kProtocol, "handshake step 3 is not part of this protocol");
  throw MessageFormatException();
  co_return;
}

asio::awaitable<void> ProtocolSession::AwaitStep1Async() {
  co_await HandshakeStep1Async();
}

asio::awaitable<void> ProtocolSession::AwaitStep3Async() {
  co_await HandshakeStep3Async();
}

}  // namespace tarvex::netclient
