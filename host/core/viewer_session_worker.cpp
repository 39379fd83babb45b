// The command worker, the stream set-up, the send path and the receive loop of ViewerSession.
#include <array>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/platform/platform_info.h"
#include "host/core/host_exception.h"
#include "host/core/host_log.h"
#include "host/core/shared_store.h"
#include "host/core/viewer_session.h"
#include "host/recordstream/invalid_record_data.h"
#include "host/recordstream/record_stream.h"
#include "host/recordstream/record_writer.h"

namespace tarvex::host {

namespace {
constexpr foundation::LogCategory kCategory = HostLog::kHostCategory;

const char* SetupName(ViewerCommandKind kind) {
  switch (kind) {
    case ViewerCommandKind::kBegin:
      return "begin";
    case ViewerCommandKind::kRestart:
      return "restart";
    default:
      return "reset";
  }
}

// Frames leave the undelivered count once their command is done, sent or failed.
class FrameDone {
 public:
  FrameDone(std::atomic<size_t>& count, bool frame) : count_(frame ? &count : nullptr) {}
  ~FrameDone() {
    if (count_) --*count_;
  }
  FrameDone(const FrameDone&) = delete;
  FrameDone& operator=(const FrameDone&) = delete;

 private:
  std::atomic<size_t>* count_;
};
}  // namespace

asio::awaitable<void> ViewerSession::CommandLoopAsync() {
  // Spawned under the session's lock, which a spawn on a pool thread would run into at once: go on from a
  // turn of our own.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  log_.Trace(kCategory, "command worker started");
  {
    std::lock_guard lock(mutex_);
    if (state_ == ViewerState::kActivated) state_ = ViewerState::kRunning;
  }
  try {
    bool go = co_await ProcessCommandAsync(ViewerCommand(ViewerCommandKind::kBegin, 0));
    while (go) {
      auto command = co_await queue_.DequeueAsync();
      if (!command) break;
      go = co_await ProcessCommandAsync(std::move(*command));
    }
  } catch (const std::exception& error) {
    log_.Trace(kCategory, "command worker failed: {0}", error.what());
    log_.Exception(kCategory, error);
  } catch (...) {
    log_.Error(kCategory, "command worker failed");
  }
  {
    std::lock_guard lock(mutex_);
    state_ = ViewerState::kEnded;
  }
  // No one sends what is posted from now on: refuse it instead of keeping it.
  DropQueue();
  sendBuffer_.reset();
  log_.Trace(kCategory, "command worker ended");
}

asio::awaitable<bool> ViewerSession::ProcessCommandAsync(ViewerCommand command) {
  FrameDone frameDone(undeliveredFrames_, command.Kind == ViewerCommandKind::kFrame);
  switch (command.Kind) {
    case ViewerCommandKind::kStop:
      log_.Trace(kCategory, "stop");
      co_return false;
    case ViewerCommandKind::kRestart:
    case ViewerCommandKind::kReset:
      // What was sent on the old stream leaves before that stream ends.
      if (sendBuffer_ && sendBuffer_->Stream) co_await sendBuffer_->Stream->FlushAsync();
      StreamSetup(command.Kind);
      co_return true;
    case ViewerCommandKind::kBegin:
      StreamSetup(command.Kind);
      co_return true;
    case ViewerCommandKind::kDescriptor:
      log_.Trace(kCategory, "descriptor");
      [[fallthrough]];
    case ViewerCommandKind::kFrame:
    case ViewerCommandKind::kData:
      if (!command.Value) throw HostException("A send command carries no record.");
      co_await SendRecordAsync(*command.Value);
      co_return true;
    case ViewerCommandKind::kTagged: {
      const auto* text = dynamic_cast<const TextRecord*>(command.Value.get());
      if (!text) throw std::bad_cast();
      log_.Trace(kCategory, "tagged record, tag {0}", text->Code());
      if (sendBuffer_) sendBuffer_->Tag = static_cast<int32_t>(text->Code());
      co_await SendRecordAsync(*text);
      co_return true;
    }
  }
  log_.Trace(kCategory, "command kind {0} skipped", static_cast<int32_t>(command.Kind));
  co_return true;
}

void ViewerSession::StreamSetup(ViewerCommandKind kind) {
  log_.Trace(kCategory, "stream set-up: {0}", SetupName(kind));
  if (kind != ViewerCommandKind::kBegin) {
    session_->PrepareStream1();
    session_->PrepareStream2();
  }
  if (!sendBuffer_) sendBuffer_ = std::make_unique<SendBuffer>();
  sendBuffer_->Stream = session_->DataStream();
  session_->SetVersion(version_.load());
  session_->OpenStream();
  SendHostInfo();
  session_->SetChannel(StreamChannelId);
  SendContext();
  auto& event = kind == ViewerCommandKind::kBegin     ? StreamStarted
                : kind == ViewerCommandKind::kRestart ? StreamRestarted
                                                      : StreamReset;
  if (event.HasSubscribers()) event.Raise(*this);
}

void ViewerSession::SendHostInfo() {
  const auto version = SharedStore::EnvironmentVersion();
  const std::array<uint16_t, netclient::ViewerSessionManager::kVersionParts> parts = {
      static_cast<uint16_t>(version.major), static_cast<uint16_t>(version.minor),
      static_cast<uint16_t>(version.build.value_or(0)), static_cast<uint16_t>(version.revision.value_or(0))};
  const int32_t platformValue = foundation::PlatformInfo::Current()->PlatformCode();
  session_->SendHostInfo(netclient::ViewerSessionManager::kHostInfoKind, platformValue, parts);
}

void ViewerSession::SendContext() {
  const foundation::Guid context = context_ ? context_() : foundation::Guid{};
  session_->SetContext(context.ToMemoryLayout());
}

asio::awaitable<void> ViewerSession::SendRecordAsync(const StreamRecord& record) {
  if (!sendBuffer_ || !sendBuffer_->Stream) throw HostException("The viewer's data stream is not open.");
  auto& buffer = sendBuffer_->Buffer;
  // clear keeps the capacity: the buffer grows to the largest record and stays there.
  buffer.clear();
  RecordWriter writer(buffer);
  record.WriteTo(writer);
  const size_t total = static_cast<size_t>(record.TotalLength());
  // Hold the stream: a stream set-up may point the buffer at another one while this write is under way.
  const auto stream = sendBuffer_->Stream;
  co_await stream->WriteBytesAsync(std::span<const uint8_t>(buffer.data(), total));
}

asio::awaitable<void> ViewerSession::ReceiveLoopAsync() {
  // As the command worker: never inline in the spawning caller, which holds the session's lock.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  log_.Trace(kCategory, "receive loop started");
  std::vector<uint8_t> buffer(kReceiveBufferSize);
  for (bool again = true; again;) {
    again = false;
    bool ended = false;
    try {
      ended = co_await ReceiveStreamAsync(buffer);
    } catch (const InvalidRecordData& error) {
      log_.Error(kCategory, "protocol error from the viewer: {0}", error.what());
    } catch (const std::exception& error) {
      log_.Trace(kCategory, "receive loop failed: {0}", error.what());
      log_.Exception(kCategory, error);
    } catch (...) {
      log_.Error(kCategory, "receive loop failed");
    }
    std::lock_guard lock(mutex_);
    // A new inbound stream opened while this one ended: read it too.
    if (ended && receiveAgain_) again = true;
    receiveAgain_ = false;
    if (!again) receiving_ = false;
  }
  log_.Trace(kCategory, "receive loop ended");
}

asio::awaitable<bool> ViewerSession::ReceiveStreamAsync(std::vector<uint8_t>& buffer) {
  const auto stream = session_->DataStream();
  if (!stream) throw HostException("The viewer's data stream is not open.");
  const auto info = session_->Info();
  const int32_t context = info ? info->RecordContext : 0;
  size_t filled = 0;
  for (;;) {
    const size_t count =
        co_await stream->ReadAsync(std::span<uint8_t>(buffer.data() + filled, buffer.size() - filled));
    if (count == 0) {
      log_.Trace(kCategory, "the viewer ended the data stream");
      co_return true;
    }
    filled += count;
    size_t offset = 0;
    while (filled >= static_cast<size_t>(StreamRecord::HeaderLength)) {
      const auto view = std::span<const uint8_t>(buffer.data() + offset, filled);
      const size_t total = static_cast<size_t>(RecordStream::PeekLength(view)) + StreamRecord::HeaderLength;
      if (total > buffer.size()) {
        // It could never be whole in the buffer: a protocol error, not an end of the stream.
        throw InvalidRecordData("a record of " + std::to_string(total) + " bytes from the viewer; at most " +
                                std::to_string(buffer.size()) + " fit");
      }
      if (filled < total) break;
      size_t consumed = 0;
      auto record = RecordStream::ReadRecord(view.first(total), context, &consumed);
      offset += consumed;
      filled -= consumed;
      if (!co_await HandleRecordAsync(std::move(record))) co_return false;
    }
    if (offset != 0 && filled != 0) std::memmove(buffer.data(), buffer.data() + offset, filled);
  }
}

asio::awaitable<bool> ViewerSession::HandleRecordAsync(std::shared_ptr<StreamRecord> record) {
  // The host keeps nothing the viewer sends.
  log_.Trace(kCategory, "record from the viewer: type {0}, {1} bytes", static_cast<int32_t>(record->Type()),
             record->TotalLength());
  co_return true;
}

}  // namespace tarvex::host
