/*
 * Carries a login or key-exchange conversation over one channel of a session. Received chunks go
 * into the ring inbound_, from which the reader (PumpAsync) parses messages through a
 * RecordDispatcher; its events queue reactions or settle the outcome, and replies are framed,
 * compressed into outbound_ and pumped from there by the session. CreateIncoming must come before
 * OpenChannel, and sends wait until OpenOutgoing has run. mutex_ guards the fields and is never
 * held across an await, while sendLock_ orders the frames. An outcome, a failure or Close ends the
 * reader, and the last close step raises Event01.
 */
#include "netclient/protocol/stream_channel.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_limits.h"
#include "foundation/common/task_pool.h"
#include "foundation/common/timeout_exception.h"
#include "foundation/errors/cause_code.h"
#include "foundation/platform/platform_info.h"
#include "netclient/common/zlib_decompressing_stream.h"
#include "netclient/errors/connection_exception.h"
#include "netclient/errors/message_format_exception.h"
#include "netclient/errors/net_client_log.h"
#include "netclient/errors/result_code_exception.h"
#include "netclient/wire/channel_texts.h"

namespace tarvex::netclient {
namespace {

constexpr foundation::LogCategory kChannel = 0x400;
// The failure codes handed to ReportFailure. kMalformed is also what CauseOf falls back to, so an
// exception type without a case of its own reaches the subscribers as a malformed conversation.
constexpr int32_t kMalformed = static_cast<int32_t>(0xC004C01A);
constexpr int32_t kRefused = static_cast<int32_t>(0xC004C009);
constexpr int32_t kLoginRefused = static_cast<int32_t>(0xC004C00A);
constexpr int32_t kUnsupported = static_cast<int32_t>(0xC004C066);
constexpr int32_t kVersionStepRefused = static_cast<int32_t>(0xC004C070);

constexpr std::string_view kNoHandlerText = "The stream channel has no channel handler for this login.";
constexpr std::string_view kNoTransportText = "The stream channel's version step needs its transport and options.";
constexpr std::string_view kBadModeText = "The stream channel was opened with an unknown mode.";
constexpr std::string_view kRefusedProofText = "The stream channel refused the peer's signed proof.";
constexpr std::string_view kSecondOpenText = "The stream channel is already open.";

// Maps what ended the reader to the code that Event04 carries, by rethrowing the exception and
// letting the catch order choose. A ResultCodeException keeps its own code; a std::logic_error
// from a missing handler, for example, becomes kMalformed.
int32_t CauseOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ResultCodeException& e) {
    return e.Code();
  } catch (const foundation::TimeoutException&) {
    // A conversation that got no further in time, not a malformed one.
    return foundation::CauseCode::kAttemptStopped;
  } catch (...) {
    return kMalformed;
  }
}

std::string Describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "(unknown)";
  }
}

// Builds one message: four little-endian 32-bit fields (total length, code, payload length,
// signature length), then the payload and the signature. The total counts the header too: a
// payload of 10 bytes without a signature gives kHeaderLength + 10, the code, 10 and 0.
std::vector<uint8_t> Frame(int32_t code, std::span<const uint8_t> payload, std::span<const uint8_t> signature) {
  LittleEndianWriter writer;
  writer.WriteInt32(static_cast<int32_t>(RecordDispatcher::kHeaderLength + payload.size() + signature.size()));
  writer.WriteInt32(code);
  writer.WriteInt32(static_cast<int32_t>(payload.size()));
  writer.WriteInt32(static_cast<int32_t>(signature.size()));
  writer.WriteBytes(payload);
  writer.WriteBytes(signature);
  return writer.Take();
}

}  // namespace

StreamChannel::StreamChannel(uint8_t accepting, uint8_t alternate, std::shared_ptr<ConnectionOptions> options,
                             std::shared_ptr<ChannelHandler> channelHandler, uint16_t reference,
                             std::string localInfo)
    : log_(foundation::LogSource::For(NetClientLog::Component(), this)),
      options_(std::move(options)),
      handler_(std::move(channelHandler)),
      localInfo_(std::move(localInfo)),
      accepting_(accepting),
      alternate_(alternate),
      reference_(reference) {
  log_.Trace(kChannel, "stream channel: accepting {0}, alternate {1}", accepting, alternate);
}

StreamChannel::~StreamChannel() = default;

// ---- Properties ----

std::shared_ptr<ConnectionOptions> StreamChannel::Options() const {
  // The accessors of this section copy under mutex_. A caller thus keeps its own reference or text
  // across an await, even if a setter replaces the field meanwhile, but two accessor calls in a
  // row may see different states; code that needs several fields to match takes the lock once and
  // copies them together.
  std::lock_guard lock(mutex_);
  return options_;
}
void StreamChannel::SetOptions(std::shared_ptr<ConnectionOptions> options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}
std::shared_ptr<ChannelHandler> StreamChannel::GetChannelHandler() const {
  std::lock_guard lock(mutex_);
  return handler_;
}
void StreamChannel::SetChannelHandler(std::shared_ptr<ChannelHandler> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}
std::shared_ptr<transport::Transport> StreamChannel::Transport() const {
  std::lock_guard lock(mutex_);
  return transport_;
}
void StreamChannel::SetTransport(std::shared_ptr<transport::Transport> transport) {
  std::lock_guard lock(mutex_);
  transport_ = std::move(transport);
}
std::string StreamChannel::LocalInfo() const {
  std::lock_guard lock(mutex_);
  return localInfo_;
}
void StreamChannel::SetLocalInfo(std::string text) {
  std::lock_guard lock(mutex_);
  localInfo_ = std::move(text);
}
std::string StreamChannel::PeerName() const {
  std::lock_guard lock(mutex_);
  return peerName_;
}
void StreamChannel::SetPeerName(std::string name) {
  std::lock_guard lock(mutex_);
  peerName_ = std::move(name);
}
std::map<std::string, std::string> StreamChannel::PeerProperties() const {
  std::lock_guard lock(mutex_);
  return peerProperties_;
}
void StreamChannel::SetPeerProperties(std::map<std::string, std::string> properties) {
  std::lock_guard lock(mutex_);
  peerProperties_ = std::move(properties);
}
std::string StreamChannel::UserName() const {
  std::lock_guard lock(mutex_);
  return userName_;
}
void StreamChannel::SetUserName(std::string name) {
  std::lock_guard lock(mutex_);
  userName_ = std::move(name);
}
void StreamChannel::SetPassword(std::string password) {
  std::lock_guard lock(mutex_);
  password_ = std::move(password);
}
int32_t StreamChannel::PeerVersion() const {
  std::lock_guard lock(mutex_);
  return peerVersion_;
}
void StreamChannel::SetPeerVersion(int32_t version) {
  std::lock_guard lock(mutex_);
  peerVersion_ = version;
}
uint8_t StreamChannel::Accepting() const {
  std::lock_guard lock(mutex_);
  return accepting_;
}
void StreamChannel::SetAccepting(uint8_t value) {
  std::lock_guard lock(mutex_);
  accepting_ = value;
}
uint8_t StreamChannel::Alternate() const {
  std::lock_guard lock(mutex_);
  return alternate_;
}
void StreamChannel::SetAlternate(uint8_t value) {
  std::lock_guard lock(mutex_);
  alternate_ = value;
}
uint16_t StreamChannel::Reference() const {
  std::lock_guard lock(mutex_);
  return reference_;
}
void StreamChannel::SetReference(uint16_t value) {
  std::lock_guard lock(mutex_);
  reference_ = value;
}
bool StreamChannel::Wrapped() const {
  std::lock_guard lock(mutex_);
  return wrapped_;
}

// ---- Channel-endpoint operations ----

void StreamChannel::SetHost(RecordSender& sender) {
  log_.Trace(kChannel, "set host");
  host_.Bind(sender);
}

void StreamChannel::Start(RecordSender& sender, int32_t version) {
  log_.Trace(kChannel, "start, peer version {0}", version);
  // Stored before the channel is announced and opened, because the opening step compares this
  // version with kVersionThreshold once the peer opens its side.
  SetPeerVersion(version);
  host_.Bind(sender);
  host_.AnnounceChannel(kChannelId);
  host_.OpenChannel(kChannelId, kOpenMode, kOpenValue);
}

void StreamChannel::CreateIncoming() {
  log_.Trace(kChannel, "create incoming");
  std::lock_guard lock(mutex_);
  // A ring a reader still reads stays with that reader: the second open is refused, never given a new ring
  // under it.
  if (reader_ && !reader_->IsCompleted()) return;
  inbound_ = std::make_shared<BlockingByteRing>(kRingCapacity);
}

asio::awaitable<void> StreamChannel::WriteIncomingAsync(std::span<const uint8_t> data) {
  std::shared_ptr<BlockingByteRing> ring;
  {
    // Only the pointer is taken under the lock: the write may suspend, and a mutex must not be
    // held across that. Without a ring, before CreateIncoming or after a close, the data is
    // dropped.
    std::lock_guard lock(mutex_);
    ring = inbound_;
  }
  if (!ring) co_return;
  co_await ring->WriteAsync(data, {});
}

asio::awaitable<void> StreamChannel::WriteIncomingPartsAsync(std::span<const std::span<const uint8_t>> parts) {
  std::shared_ptr<BlockingByteRing> ring;
  {
    std::lock_guard lock(mutex_);
    ring = inbound_;
  }
  if (!ring) co_return;
  co_await ring->WriteAsync(parts, {});
}

// Starts the reader over the ring that CreateIncoming made. Mode 0 reads the bytes as they are,
// mode 2 through a zlib decompressor. A refused open throws before any field has changed, so a
// running reader goes on undisturbed.
void StreamChannel::OpenChannel(const Msg03Record& record) {
  const uint16_t mode = record.A();
  log_.Trace(kChannel, "open: channel {0}, mode {1}, value {2}", record.Subtype(), mode, record.B());
  if (mode != 0 && mode != 2) {
    log_.Warning(kChannel, "open with the unknown mode {0}", mode);
    throw InvalidRecordException(std::string(kBadModeText));
  }
  std::shared_ptr<BlockingByteRing> ring;
  bool opening;
  {
    std::lock_guard lock(mutex_);
    if (reader_ && !reader_->IsCompleted()) {
      log_.Warning(kChannel, "a second open while the reader runs: refused");
      throw InvalidRecordException(std::string(kSecondOpenText));
    }
    ring = inbound_;
    // With either flag set this end speaks first and the reader begins with RunOpeningAsync; with
    // both 0 it sends nothing until the peer's first message arrives.
    opening = accepting_ != 0 || alternate_ != 0;
  }
  std::shared_ptr<foundation::ByteStream> source = ring;
  // A close drops inbound_, so opening again after one needs a new CreateIncoming first.
  if (!ring) throw std::invalid_argument("The stream channel has no inbound side to read.");
  if (mode == 2) source = std::make_shared<ZlibDecompressingStream>(ring);
  auto dispatcher = std::make_shared<RecordDispatcher>(source);
  WireDispatcher(*dispatcher);
  foundation::CancellationSource cancel;
  auto token = cancel.Token();
  // Held until reader_ is assigned. This cannot deadlock, since PumpAsync reposts itself before it
  // touches the mutex, and it makes the reader's own CloseAsync find reader_ set even when the
  // conversation ends at once.
  std::lock_guard lock(mutex_);
  wrapped_ = mode == 2;
  readerCancel_ = cancel;
  reader_ = foundation::SpawnShared(
      foundation::TaskPool::Executor(),
      [self = shared_from_this(), dispatcher, token, opening] { return self->PumpAsync(dispatcher, token, opening); });
}

void StreamChannel::LogRecordValue(const MsgValue16Record& record) {
  log_.Trace(kChannel, "channel value {0}", record.Value());
}

void StreamChannel::SelectChannel(const LeadRecord& record) {
  log_.Trace(kChannel, "selected");
}

void StreamChannel::DataEnded(const LeadRecord& record) {
  log_.Trace(kChannel, "the peer's channel data ended");
  // Off the receive loop: the close waits for the reader.
  (void)Close();
}

void StreamChannel::SessionEnded(int32_t reason) {
  log_.Trace(kChannel, "the session ended: {0:X8}", reason);
  host_.Release();
  std::shared_ptr<BlockingByteRing> outbound;
  {
    std::lock_guard lock(mutex_);
    outbound = outbound_;
  }
  // Wakes a send that still waits for the outgoing side. If OpenOutgoing never ran, that send
  // finds no writer and drops its message at once instead of waiting out its limit.
  outgoingOpened_.Set();
  // Done here as well as in the close, because CloseAsync returns early when no reader was ever
  // opened and would then leave the session's pump waiting on the ring.
  if (outbound) outbound->CompleteWriting();
  (void)Close();
}

std::shared_ptr<foundation::ByteStream> StreamChannel::OpenOutgoing() {
  std::shared_ptr<BlockingByteRing> ring;
  {
    // Ring and writer are set together, so a send never sees one without the other. The session
    // reads the ring returned here, which holds the compressed bytes that writer_ puts into it.
    std::lock_guard lock(mutex_);
    outbound_ = std::make_shared<BlockingByteRing>(kRingCapacity);
    writer_ = std::make_shared<ZlibCompressingStream>(outbound_, ZlibCompressingStream::FlushMode::kFull);
    outgoingClosed_ = false;
    ring = outbound_;
    // A conversation that already ended has nothing more to send.
    if (sendsFinished_.load()) ring->CompleteWriting();
  }
  log_.Trace(kChannel, "outgoing side open");
  // Signalled only after writer_ is in place, so a send that wakes here finds it.
  outgoingOpened_.Set();
  return ring;
}

// Ends the outgoing side once per OpenOutgoing: a call before any open, or a second one, returns
// without telling the host or raising Event02 again.
void StreamChannel::CloseOutgoing() {
  log_.Trace(kChannel, "close outgoing");
  {
    std::lock_guard lock(mutex_);
    if (!outbound_ || outgoingClosed_) return;
    outbound_->CompleteWriting();
    writer_.reset();
    outgoingClosed_ = true;
  }
  // Outside the lock, so that the host or a subscriber of Event02 can call back into the accessors
  // without deadlock.
  host_.EndChannel(kChannelId);
  Event02.Raise(*this);
}

void StreamChannel::ReceiveSecurityRecord(const MsgRecord& record) {
  log_.Trace(kChannel, "security record {0:X2} ignored", record.Code());
}

void StreamChannel::NotifyHost() {
  host_.ChannelFinished(kChannelId);
}

void StreamChannel::RequestStop() {
  log_.Trace(kChannel, "request stop");
  host_.StopChannel(kChannelId, kStopValue);
}

void StreamChannel::ReportFailure(int32_t code) {
  log_.Trace(kChannel, "failure {0:X8}", code);
  // Comes before the subscriber check: the reader must stop after a failure even when nobody
  // listens.
  MarkOutcome();
  if (!Event04.HasSubscribers()) return;
  ChannelFailureEventArgs args;
  {
    // Name and properties are copied together under the lock, and the event is raised after it is
    // released, so a subscriber may use the channel's accessors.
    std::lock_guard lock(mutex_);
    args.Name = peerName_;
    args.Properties = peerProperties_;
  }
  args.Code = code;
  Event04.Raise(*this, args);
}

void StreamChannel::MarkOutcome() {
  // PumpAsync looks at this flag before each read and after each message's reactions; setting it
  // ends the conversation without cancelling anything.
  outcome_.store(true);
}

// ---- Reader and close ----

void StreamChannel::Queue(Reaction reaction) {
  // Needs no lock: the dispatcher's events fire inside ReadMessageAsync, so the reader alone
  // fills, runs and clears this list.
  reactions_.push_back(std::move(reaction));
}

asio::awaitable<void> StreamChannel::RunReactionsAsync() {
  // The list is moved into a local first, so reactions_ is already empty if a reaction throws, and
  // the callables live until the last await is done. The messages are passed on by value, so each
  // coroutine owns its copy.
  auto reactions = std::exchange(reactions_, {});
  for (auto& reaction : reactions) co_await reaction();
}

void StreamChannel::WireDispatcher(RecordDispatcher& d) {
  // The handlers only queue; the reader runs the reaction right after the dispatch, so a reaction may await
  // its sends. `this` outlives the dispatcher: the reader that owns it keeps the channel alive.
  d.Event01.Subscribe([this](RecordDispatcher&, const ChannelMsg201&) {
    Queue([this] { return BeginLoginAsync(true); });
  });
  d.Event02.Subscribe([this](RecordDispatcher&, const ChannelMsg601& m) {
    Queue([this, m] { return OnHello601Async(m); });
  });
  d.Event03.Subscribe([this](RecordDispatcher&, const ChannelMsg701& m) {
    Queue([this, m] { return OnHello701Async(m); });
  });
  d.Event04.Subscribe([this](RecordDispatcher&, const ChannelBytes& m) {
    Queue([this, m] { return OnChallengeAsync(m); });
  });
  d.Event13.Subscribe([this](RecordDispatcher&, const ChannelMsg409& m) {
    Queue([this, m] { return OnKeyOfferAsync(m); });
  });
  d.Event12.Subscribe([this](RecordDispatcher&, const ChannelMsg306& m) {
    Queue([this, m] { return OnKeyReplyAsync(m); });
  });
  // This handler and the other unqueued ones send nothing. They run inside the dispatch and settle
  // the outcome there, so the reader stops after the current message.
  d.Event14.Subscribe([this](RecordDispatcher&, const ChannelMsg410&) { OnAccepted(); });
  d.Event09.Subscribe([this](RecordDispatcher&) { OnRefused(); });
  d.Event05.Subscribe([this](RecordDispatcher&, const ChannelMsg403& m) {
    Queue([this, m] { return OnKeyProofAsync(m); });
  });
  d.Event10.Subscribe([this](RecordDispatcher&, const ChannelMsg405&) { OnUnsupported(); });
  d.Event07.Subscribe([this](RecordDispatcher&) { OnLoginAccepted(); });
  d.Event11.Subscribe([this](RecordDispatcher&, int32_t code) { OnPeerError(code); });
  d.Event06.Subscribe([this](RecordDispatcher&) { OnReady(); });
  d.Event08.Subscribe([this](RecordDispatcher&) { OnLoginRefused(); });
  d.Event15.Subscribe([this](RecordDispatcher&, const ChannelMsg721&) { OnOptionsAccepted(); });
}

// The reader's whole life: an optional opening step, then one message and its reactions at a time
// until the input ends, an outcome is set or something throws. The closing steps run on each of
// these paths.
asio::awaitable<void> StreamChannel::PumpAsync(std::shared_ptr<RecordDispatcher> dispatcher,
                                               foundation::CancellationToken token, bool opening) {
  // co_spawn begins inline on the opening thread (the receive loop): leave it first.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  // The exception is kept and handled after the try block, since a coroutine may not await inside
  // a catch handler and the steps below do.
  std::exception_ptr failure;
  try {
    // The opening step may itself settle the outcome, as when it sends the 722; the loop below
    // then reads nothing.
    if (opening) co_await RunOpeningAsync();
    // Close completes the inbound ring, which ends the reading at the end of what was received: messages
    // already received are still handled (a cancellation looked at between them could drop an outcome
    // that arrived with the peer's end record).
    while (!outcome_.load()) {
      const bool ended = co_await dispatcher->ReadMessageAsync();
      co_await RunReactionsAsync();
      // An outcome ends the conversation, whatever the message's own answer.
      if (ended || outcome_.load()) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A read that threw after its event had fired can leave a reaction behind; it must not run
  // later.
  reactions_.clear();
  if (failure) {
    log_.Warning(kChannel, "reader failed: {0}", Describe(failure));
    // Once Close has cancelled the token, a read cut short is a result of the close and is logged
    // but not reported as a failure of the conversation.
    if (!token.IsCancellationRequested()) ReportFailure(CauseOf(failure));
  }
  log_.Trace(kChannel, "reader ended");
  // Called here and not left to CloseAsync, which returns at once when another close is under way.
  // That close waits for this reader, while the outbound ring should end without waiting for it.
  co_await FinishOutgoingAsync();
  co_await CloseAsync(true);
  // Rethrown so that the reader's task ends faulted, which lets a waiting CloseAsync log the
  // cause.
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> StreamChannel::FinishOutgoingAsync() {
  // Behind every frame already started.
  auto releaser = co_await sendLock_.LockAsync();
  std::shared_ptr<BlockingByteRing> outbound;
  {
    std::lock_guard lock(mutex_);
    // Set under the same mutex that OpenOutgoing holds while it creates the ring. Either this step
    // sees the new ring or OpenOutgoing sees the flag, so the ring is completed in both orders.
    sendsFinished_.store(true);
    outbound = outbound_;
  }
  if (outbound) outbound->CompleteWriting();
}

// Starts a close, or returns the one already under way, so callers that overlap wait for the same
// task. The task says only that the close ended: a failure inside it is not passed on.
foundation::SharedTask<void> StreamChannel::Close() {
  foundation::CompletionSource<void> done;
  {
    std::lock_guard lock(mutex_);
    if (closing_ && !closing_->IsCompleted()) return *closing_;
    // Published before the close is spawned, so that a reader ending at the same moment sees it
    // and leaves the remaining work to this close.
    closing_ = done.Task();
  }
  // Started outside the lock: co_spawn may begin the close inline on this thread.
  auto close = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                       [self = shared_from_this()] { return self->CloseAsync(false); });
  close.OnCompleted([done] { done.TrySetResult(); });
  return done.Task();
}

// Both ways of closing end here. A close from outside drains the ring, stops the reader and waits
// for it; the reader's own close skips these steps, because it would be waiting for its own task.
asio::awaitable<void> StreamChannel::CloseAsync(bool fromReader) {
  log_.Trace(kChannel, "close");
  std::shared_ptr<BlockingByteRing> inbound;
  std::optional<foundation::SharedTask<void>> reader;
  std::optional<foundation::CancellationSource> cancel;
  {
    // Without a reader there is nothing to close, and Event01 is not raised.
    std::lock_guard lock(mutex_);
    if (!reader_) co_return;
    if (fromReader && closing_ && !closing_->IsCompleted()) co_return;  // the close under way finishes it
    inbound = inbound_;
    reader = reader_;
    cancel = readerCancel_;
  }
  if (!fromReader && inbound) {
    // Let the reader take what is buffered, for a limited time.
    auto drained = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                           [inbound]() -> asio::awaitable<void> { co_await inbound->FlushAsync(); });
    co_await foundation::CompletesWithin(drained, kDrainLimit).WaitAsync();
  }
  // Cancelled before the ring is completed: the read that then hits the end of the input already
  // finds the token cancelled, so PumpAsync does not report it.
  if (cancel) cancel->Cancel();
  if (inbound) inbound->CompleteWriting();
  // The wait is bounded, so a reader stuck in a send or a handler cannot hold up the close for
  // good. If the limit passes, the fields are still cleared; the reader keeps the ring alive
  // through its dispatcher.
  if (!fromReader && reader) {
    const auto finished = foundation::CompletesWithin(*reader, kReaderLimit);
    co_await finished.WaitAsync();
    if (reader->IsFaulted()) log_.Warning(kChannel, "the reader had failed: {0}", Describe(reader->Exception()));
    if (!reader->IsCompleted()) log_.Warning(kChannel, "the reader did not stop within its limit");
  }
  {
    // The reader's close and an outside one can both get this far. The first to reset reader_ goes
    // on; the other returns, so Event01 is raised once per reader.
    std::lock_guard lock(mutex_);
    if (!reader_) co_return;  // another close finished first
    reader_.reset();
    readerCancel_.reset();
    inbound_.reset();
  }
  // Nothing more will be sent: the outbound pump may end.
  co_await FinishOutgoingAsync();
  log_.Trace(kChannel, "closed");
  Event01.Raise(*this);
}

// ---- Sends ----

asio::awaitable<void> StreamChannel::WriteFrameAsync(std::vector<uint8_t> frame) {
  // A reaction can be ready to send before the session has called OpenOutgoing, hence the wait.
  // When it runs out, the exception ends the reader, and CauseOf turns it into kAttemptStopped.
  const std::chrono::milliseconds waitLimit(outgoingWaitLimitMs_.load());
  if (!outgoingOpened_.IsSet() && !co_await outgoingOpened_.WaitAsync(waitLimit)) {
    log_.Warning(kChannel, "the outgoing side did not open within {0} ms: message dropped",
                 static_cast<int64_t>(waitLimit.count()));
    throw foundation::TimeoutException("The stream channel's outgoing side did not open within " +
                                       std::to_string(waitLimit.count()) + " ms: the message was not sent.");
  }
  // Held for the whole write, because the write may suspend: a second sender's bytes would
  // otherwise land in the middle of this frame and of the compressed stream.
  auto releaser = co_await sendLock_.LockAsync();
  std::shared_ptr<ZlibCompressingStream> writer;
  {
    std::lock_guard lock(mutex_);
    writer = writer_;
  }
  // Looked at only after sendLock_ is held, since the outgoing side may have ended while this send
  // waited its turn. A message dropped here raises no error, so the caller goes on as if it had
  // been sent.
  if (!writer || sendsFinished_.load()) {
    log_.Trace(kChannel, "no outgoing side: message dropped");
    co_return;
  }
  co_await writer->WriteBytesAsync(frame);
}

// Sends without a signature. A missing payload counts as an empty one: SendAsync(211) writes just
// the header, with kHeaderLength, 211, 0 and 0.
asio::awaitable<void> StreamChannel::SendAsync(int32_t code, std::optional<std::vector<uint8_t>> payload) {
  const std::vector<uint8_t> empty;
  co_await WriteFrameAsync(Frame(code, payload ? *payload : empty, {}));
}

asio::awaitable<void> StreamChannel::SendSignedAsync(int32_t code, std::vector<uint8_t> payload) {
  auto handler = GetChannelHandler();
  if (!handler) throw std::logic_error("A signed channel message needs a channel handler.");
  // The signature covers the payload only, not the code or the lengths in the header.
  const auto signature = handler->Sign(payload);
  co_await WriteFrameAsync(Frame(code, payload, signature));
}

asio::awaitable<void> StreamChannel::SendVersionAsync() {
  const ChannelMsg720 version;
  log_.Trace(kChannel, "version step: 720 {0} {1} {2}", version.First, version.Second, version.Third);
  co_await SendAsync(720, EncodePayload(version));
}

asio::awaitable<void> StreamChannel::SendAbortAsync() {
  log_.Trace(kChannel, "version step refused: 722");
  co_await SendAsync(722);
}

asio::awaitable<void> StreamChannel::SendNotice410Async() {
  log_.Trace(kChannel, "notice: 410 {0}", kNoticeValue);
  co_await SendAsync(410, EncodePayload(ChannelMsg410{kNoticeValue}));
}

asio::awaitable<void> StreamChannel::SendStatusAsync(int32_t value) {
  // The code depends on this end's role: accepting 0 with alternate 0 sends 105, and either flag
  // set sends 208.
  const int32_t code = (Accepting() != 0 || Alternate() != 0) ? 208 : 105;
  co_await SendAsync(code, EncodePayload(ChannelCode{value}));
}

// Waits for signal_ in rounds, so that a cancelled reader is noticed after one round at the
// latest. It returns the same way in both cases, and the caller cannot tell them apart. Without a
// reader only the signal ends it.
asio::awaitable<void> StreamChannel::WaitLoopAsync(std::chrono::milliseconds round) {
  std::optional<foundation::CancellationSource> cancel;
  {
    std::lock_guard lock(mutex_);
    cancel = readerCancel_;
  }
  for (;;) {
    if (co_await signal_.WaitAsync(round)) co_return;
    if (cancel && cancel->IsCancellationRequested()) co_return;
  }
}

// Pairs each name with a tag counted up from kFirstPropertyTag, the first with that tag and the
// seventh with that tag + 6. The order of kPropertyNames therefore fixes the tags. The table is
// built once, on the first call.
const std::array<std::pair<std::string_view, int32_t>, 7>& StreamChannel::PropertyNames() {
  static const auto names = [] {
    std::array<std::pair<std::string_view, int32_t>, 7> table;
    for (size_t i = 0; i < table.size(); ++i) {
      table[i] = {ChannelTexts::kPropertyNames[i], ChannelTexts::kFirstPropertyTag + static_cast<int32_t>(i)};
    }
    return table;
  }();
  return names;
}

// ---- The conversation ----

std::pair<std::string, std::string> StreamChannel::SplitUserName(std::string_view name) {
  // The domain-first form is tried first and wins if both separators occur; only the first
  // occurrence splits. Either form of domain "corp" and user "anna" gives {"corp", "anna"}, and a
  // name with neither separator gives an empty domain and the whole name as user.
  const auto domainFirst = name.find(ChannelTexts::kDomainFirstSeparator);
  if (domainFirst != std::string_view::npos) {
    return {std::string(name.substr(0, domainFirst)), std::string(name.substr(domainFirst + 1))};
  }
  const auto userFirst = name.find(ChannelTexts::kUserFirstSeparator);
  if (userFirst != std::string_view::npos) {
    return {std::string(name.substr(userFirst + 1)), std::string(name.substr(0, userFirst))};
  }
  return {std::string(), std::string(name)};
}

bool StreamChannel::IsSpecialUser() const {
  return UserName() == ChannelTexts::kSpecialAccount;
}

asio::awaitable<void> StreamChannel::RunOpeningAsync() {
  uint8_t alternate;
  int32_t version;
  std::shared_ptr<transport::Transport> transport;
  std::shared_ptr<ConnectionOptions> options;
  {
    // One lock for all four fields, so the choice below rests on a single state even if a setter
    // runs meanwhile.
    std::lock_guard lock(mutex_);
    alternate = alternate_;
    version = peerVersion_;
    transport = transport_;
    options = options_;
  }
  // The version step is for the alternate role with a peer at or above the threshold. If Query()
  // holds and any of the three options is set, 720 goes out; if it does not hold and option C is
  // set, 722 goes out and the attempt fails. Other cases, such as no Query() with only option A
  // set, go on to the key offer.
  if (alternate != 0 && version >= kVersionThreshold) {
    // A missing transport or options object ends the reader, like a malformed message.
    if (!transport || !options) {
      log_.Warning(kChannel, "version step without transport or options");
      throw InvalidRecordException(std::string(kNoTransportText));
    }
    if (transport->Query() && (options->OptionA() || options->OptionB() || options->OptionC())) {
      co_await SendVersionAsync();
      // No key offer follows here: the reader goes on to the peer's answer, and a 721 leads to
      // OnOptionsAccepted.
      co_return;
    }
    if (!transport->Query() && options->OptionC()) {
      co_await SendAbortAsync();
      ReportFailure(kVersionStepRefused);
      co_return;
    }
  }
  // Checked here because SendKeyOfferAsync uses the handler without a check of its own.
  if (!GetChannelHandler()) {
    log_.Warning(kChannel, "session security without a channel handler");
    throw InvalidRecordException(std::string(kNoHandlerText));
  }
  co_await SendKeyOfferAsync();
}

asio::awaitable<void> StreamChannel::SendKeyOfferAsync() {
  auto handler = GetChannelHandler();
  // The handler keeps its side of the exchange from here on, and OnKeyReplyAsync checks the peer's
  // 306 against it, so the same handler must stay set until then.
  auto offer = handler->CreateKeyOffer();
  ChannelMsg409 message;
  message.Keys = std::move(offer.Keys);
  message.Text = std::move(offer.Offer);
  message.A = offer.A;
  message.B = offer.B;
  const auto options = Options();
  // Bit 0 is set only in the alternate role and only when the options ask for it; otherwise the
  // flags keep their default.
  if (Alternate() != 0 && options && options->OfferFlag()) message.Flags |= 1;
  log_.Trace(kChannel, "key offer: {0} {1}, flags {2}", message.A, message.B, message.Flags);
  co_await SendAsync(409, EncodePayload(message));
}

asio::awaitable<void> StreamChannel::BeginLoginAsync(bool checkHandler) {
  auto handler = GetChannelHandler();
  if (!handler) throw std::logic_error(std::string(kNoHandlerText));
  std::string userName;
  std::string password;
  {
    // Name and password are read under one lock, so they belong to the same account even if a
    // setter runs meanwhile.
    std::lock_guard lock(mutex_);
    userName = userName_;
    password = password_;
  }
  const auto [domain, user] = SplitUserName(userName);
  log_.Trace(kChannel, "login: domain {0}, user {1}", domain, user);
  // The credentials must be in the handler before its first token is made; the later challenge is
  // answered with them too.
  handler->SetCredentials(domain, user, password);
  ChannelMsg101 message;
  message.Token = handler->GetFirstToken();
  message.Name = std::string(ChannelTexts::kHandlerLoginPackage);
  foundation::PlatformInfo::Current()->GetSizes(message.P1, message.P2, message.P3);
  log_.Trace(kChannel, "login start: 101 with a token of {0} bytes", static_cast<int64_t>(message.Token.size()));
  co_await SendAsync(101, EncodePayload(message));
}

asio::awaitable<void> StreamChannel::OnHello601Async(ChannelMsg601 message) {
  // Both the marker in the peer's text and a handler are needed. Anything else throws, which ends
  // the reader, and CauseOf reports it as kMalformed.
  if (message.Text.find(ChannelTexts::kHandlerLoginMarker) != std::string::npos && GetChannelHandler()) {
    co_await BeginLoginAsync(false);
    co_return;
  }
  throw std::logic_error(std::string(kNoHandlerText));
}

// Picks the login from the markers in the peer's name. The special account with the alternative
// marker sends its password in a 702, and the handler marker starts the token login. With both
// markers, a user other than the special account takes the token login.
asio::awaitable<void> StreamChannel::OnHello701Async(ChannelMsg701 message) {
  const bool special = IsSpecialUser();
  log_.Trace(kChannel, "hello 701: version {0}, special account {1}, peer {2}", std::min(message.B, 11), special,
             message.Name);
  {
    std::lock_guard lock(mutex_);
    peerName_ = message.Name;
    // A hello without properties keeps those set earlier, while the name is always replaced.
    // ReportFailure hands both to its subscribers.
    if (!message.Properties.empty()) peerProperties_ = message.Properties;
  }
  for (const auto& [name, value] : message.Properties) log_.Trace(kChannel, "peer property {0}: {1}", name, value);
  const bool alternative = message.Name.find(ChannelTexts::kAlternativeLoginMarker) != std::string::npos;
  const bool handlerLogin = message.Name.find(ChannelTexts::kHandlerLoginMarker) != std::string::npos;
  if (special && alternative) {
    const auto options = Options();
    // Missing options count as unverified. The check stands before the password is copied into a
    // message, so a refusal sends nothing.
    if (!options || !options->StreamVerified()) {
      // The password would leave in clear: the key exchange does not encrypt channel messages.
      log_.Warning(kChannel, "alternative login asked over a stream without a verified certificate: refused");
      ReportFailure(kUnsupported);
      co_return;
    }
    ChannelMsg702 login;
    {
      std::lock_guard lock(mutex_);
      login.First = password_;
      login.Third = localInfo_;
    }
    login.Second = foundation::PlatformInfo::Current()->OsDescription();
    log_.Trace(kChannel, "alternative login: 702");
    co_await SendAsync(702, EncodePayload(login));
    co_return;
  }
  if (handlerLogin) {
    co_await BeginLoginAsync(true);
    co_return;
  }
  if (alternative) ReportFailure(kUnsupported);
  throw std::logic_error(std::string(kNoHandlerText));
}

asio::awaitable<void> StreamChannel::OnChallengeAsync(ChannelBytes message) {
  auto handler = GetChannelHandler();
  if (!handler) throw ResultCodeException(kMalformed);
  // Relies on the token exchange that BeginLoginAsync started in the same handler. The peer's
  // verdict then arrives as a message of its own, so no outcome is set here.
  ChannelBytes answer{handler->AnswerChallenge(message.Data)};
  log_.Trace(kChannel, "challenge answered: 102 with {0} bytes", static_cast<int64_t>(answer.Data.size()));
  co_await SendAsync(102, EncodePayload(answer));
}

asio::awaitable<void> StreamChannel::OnKeyProofAsync(ChannelMsg403 message) {
  auto handler = GetChannelHandler();
  // An empty signature is refused without asking the handler. The check comes before
  // DeriveKeyConfirmation, because that step uses up the context's one handshake and completes it,
  // which an unproven message must not cause.
  if (!handler || message.Signature.empty() || !handler->Verify(message.Payload, message.Signature)) {
    log_.Warning(kChannel, "signed proof refused");
    throw std::runtime_error(std::string(kRefusedProofText));
  }
  const auto confirmation = handler->DeriveKeyConfirmation(message.Keys, message.Third);
  ChannelMsg303 reply{confirmation.Keys, confirmation.Code};
  log_.Trace(kChannel, "signed proof accepted: 303");
  co_await SendSignedAsync(303, EncodePayload(reply));
}

asio::awaitable<void> StreamChannel::OnKeyOfferAsync(ChannelMsg409 message) {
  std::string userName;
  std::string password;
  {
    std::lock_guard lock(mutex_);
    userName = userName_;
    password = password_;
  }
  const auto options = Options();
  // An empty user name skips this check, since no account password is then at stake. Missing
  // options count as an unverified stream.
  if (!userName.empty() && (!options || !options->StreamVerified())) {
    // A proof keyed by an account password lets the offer's sender test guesses of it offline.
    log_.Warning(kChannel, "key offer over a stream without a verified certificate while an account is set: refused");
    ReportFailure(kUnsupported);
    co_return;
  }
  auto handler = GetChannelHandler();
  if (!handler) throw ResultCodeException(kMalformed);
  std::vector<uint8_t> offer;
  offer.reserve(message.Text.size() * 2);
  // Turns the text back into UTF-16LE bytes, the form that AnswerKeyOffer takes: the character A,
  // 0x0041, becomes 41 00.
  for (char16_t c : message.Text) {
    offer.push_back(static_cast<uint8_t>(c));
    offer.push_back(static_cast<uint8_t>(c >> 8));
  }
  KeyAnswer answer;
  // Carries the result out of the try block, because the 211 is sent with an await and that is not
  // allowed in a catch handler.
  bool answered = false;
  try {
    answer = handler->AnswerKeyOffer(message.Keys, offer, password);
    answered = true;
  } catch (const std::exception& e) {
    log_.Warning(kChannel, "key offer refused: {0}", std::string(e.what()));
  }
  if (!answered) {
    // The refusal goes out before the failure is reported: a subscriber may react by closing the
    // channel, after which sends are dropped.
    co_await SendAsync(211);
    ReportFailure(kRefused);
    co_return;
  }
  ChannelMsg306 reply;
  reply.First = std::move(answer.First);
  reply.Second = std::move(answer.Second);
  reply.Value = answer.Code;
  log_.Trace(kChannel, "key offer answered: 306, cipher {0:X4}", answer.Code);
  // Sets no outcome: the reader goes on, and the peer's next message decides whether the exchange
  // was accepted.
  co_await SendAsync(306, EncodePayload(reply));
}

asio::awaitable<void> StreamChannel::OnKeyReplyAsync(ChannelMsg306 message) {
  const auto options = Options();
  // The secret depends on this end's role. Without options it is empty, and an empty secret or a
  // missing handler leads to the refusal below without asking the handler.
  const std::string secret = options ? options->KeyExchangeSecret(Alternate() != 0) : std::string();
  auto handler = GetChannelHandler();
  bool verified = false;
  if (!secret.empty() && handler) {
    try {
      // An exception leaves verified false, so a reply that cannot be checked takes the same path
      // as a wrong one.
      verified = handler->CheckKeyReply(message.First, message.Second, message.Value, secret);
    } catch (const std::exception& e) {
      log_.Warning(kChannel, "key reply could not be checked: {0}", std::string(e.what()));
    }
  }
  if (!verified) {
    log_.Warning(kChannel, "key reply refused");
    log_.Trace(kChannel, "sending 211");
    co_await SendAsync(211);
    ReportFailure(kRefused);
    co_return;
  }
  log_.Trace(kChannel, "key reply verified");
  // The next step: tell the peer, whose reading ends with it, then report acceptance here.
  co_await SendAsync(ChannelTexts::kKeyExchangeAcceptedCode);
  RaiseAccepted();
}

// An error sent by the peer goes to Event05 as a ConnectionException, not to Event04, which
// carries the failures found at this end. The outcome is set even without a subscriber, so the
// reader stops either way.
void StreamChannel::OnPeerError(int32_t code) {
  log_.Trace(kChannel, "peer error {0:X8}", code);
  MarkOutcome();
  if (!Event05.HasSubscribers()) return;
  ChannelErrorEventArgs args{std::make_exception_ptr(ConnectionException(code))};
  Event05.Raise(*this, args);
}

// The accepting end decides for itself whether the peer is accepted; it reaches RaiseAccepted only
// through its own check in OnKeyReplyAsync. An acceptance sent to it is therefore a failure.
// Returns true when it has refused, and the caller must then stop.
bool StreamChannel::RefuseAnnouncedAcceptance() {
  if (Accepting() == 0) return false;
  log_.Warning(kChannel, "the peer announced acceptance to the accepting end: refused");
  ReportFailure(kRefused);
  return true;
}

void StreamChannel::RaiseAccepted() {
  // Set before the event, so a subscriber of Event03 already finds the conversation settled.
  MarkOutcome();
  Event03.Raise(*this);
}

void StreamChannel::OnLoginAccepted() {
  // Comes first, so a refused announcement never marks the handler's login as successful.
  if (RefuseAnnouncedAcceptance()) return;
  if (auto handler = GetChannelHandler()) handler->CompleteLogin(true);
  RaiseAccepted();
}

void StreamChannel::OnAccepted() {
  log_.Trace(kChannel, "accepted");
  OnLoginAccepted();
}

void StreamChannel::OnLoginRefused() {
  // Clears any earlier success in the handler before the failure is reported, so a subscriber that
  // asks the handler gets the current answer.
  if (auto handler = GetChannelHandler()) handler->CompleteLogin(false);
  ReportFailure(kLoginRefused);
}

void StreamChannel::OnReady() {
  if (RefuseAnnouncedAcceptance()) return;
  RaiseAccepted();
}

void StreamChannel::OnOptionsAccepted() {
  if (RefuseAnnouncedAcceptance()) return;
  // Confirmed before the event is raised, so a subscriber of Event03 sees the options as agreed;
  // without options the acceptance still counts.
  if (auto options = Options()) options->Confirm();
  RaiseAccepted();
}

void StreamChannel::OnUnsupported() {
  ReportFailure(kUnsupported);
}

void StreamChannel::OnRefused() {
  ReportFailure(kRefused);
}

}  // namespace tarvex::netclient
