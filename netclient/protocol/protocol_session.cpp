#include "netclient/protocol/protocol_session.h"

#include <stdexcept>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "foundation/common/task_pool.h"
#include "foundation/errors/cause_code.h"
#include "foundation/logging/log_level.h"
#include "netclient/errors/connection_exception.h"
#include "netclient/errors/message_format_exception.h"
#include "netclient/errors/net_client_log.h"
#include "netclient/protocol/record_sends.h"

namespace tarvex::netclient {
namespace {

constexpr auto kTransport = foundation::log_category::kTransport;
constexpr auto kProtocol = foundation::log_category::kProtocol;
constexpr auto kRecordLead = foundation::log_category::kRecordLead;

std::string GuidText(const std::optional<Guid>& guid) {
  return guid ? FormatGuid(*guid) : FormatGuid(Guid{});
}

// The text of a hello-item parameter: a std::string or a C string; none for an empty value. A value of any
// other type is a caller's mistake that would otherwise vanish from the hello unseen, so it is refused.
std::optional<std::string> TextOf(const std::any& value) {
  if (const auto* text = std::any_cast<std::string>(&value)) return *text;
  if (const auto* text = std::any_cast<const char*>(&value))
    return *text ? std::string(*text) : std::string();
  if (value.has_value()) throw std::invalid_argument("a hello item must be a text");
  return std::nullopt;
}

}  // namespace

ProtocolSession::ProtocolSession(uint8_t mode, std::optional<Guid> connectionInfo)
    : mode_(mode), log_(foundation::LogSource::For(NetClientLog::Component(), this)) {
  log_.Trace(kTransport, "protocol session created, mode {0}", mode);
  connectionInfo_ = connectionInfo;
  Reset();
}

ProtocolSession::~ProtocolSession() = default;

int32_t ProtocolSession::DefaultPort(transport::TransportKind kind) {
  return kind == transport::transport_kind::kWebSocketTls || kind == transport::transport_kind::kTls
             ? kSecureDefaultPort
             : kDefaultPort;
}

void ProtocolSession::Reset() {
  log_.Trace(kProtocol, "reset");
  {
    std::lock_guard lock(closeMutex_);
    closed_ = false;
  }
  std::lock_guard lock(sync_);
  transport_.reset();
  peerFlag_ = false;
  writer_.reset();
  failureReported_ = false;
  versionText_.clear();
  helloItemC_ = kDefaultHelloItemC;
  channels_.clear();
  authenticators_.clear();
  currentChannel_.reset();
  activeAuthenticator_.reset();
  reader_ = std::make_unique<ProtocolReader>(*this);
}

void ProtocolSession::ResetHandshakeState() {
  {
    std::lock_guard lock(stateMutex_);
    const bool upgradePending = flags_.upgradePending;
    const bool upgradeDone = flags_.upgradeDone;
    const bool upgradeComplete = flags_.upgradeComplete;
    flags_ = HandshakeFlags{};
    flags_.upgradePending = upgradePending;
    flags_.upgradeDone = upgradeDone;
    flags_.upgradeComplete = upgradeComplete;
  }
  std::lock_guard lock(sync_);
  failureReported_ = false;
  sessionGuid_ = connectionInfo_ ? *connectionInfo_ : Guid{};
}

// ---- Properties ----

std::optional<Guid> ProtocolSession::ConnectionInfo() const {
  std::lock_guard lock(sync_);
  return connectionInfo_;
}
Guid ProtocolSession::ConnectionId() const {
  std::lock_guard lock(sync_);
  return connectionId_;
}
void ProtocolSession::SetConnectionId(const Guid& id) {
  std::lock_guard lock(sync_);
  connectionId_ = id;
}
std::string ProtocolSession::LocalName() const {
  std::lock_guard lock(sync_);
  return localName_;
}
void ProtocolSession::SetPrimaryName(std::string name) {
  std::lock_guard lock(sync_);
  localName_ = std::move(name);
}
std::string ProtocolSession::SecondLocalText() const {
  std::lock_guard lock(sync_);
  return secondLocalText_;
}
void ProtocolSession::SetSecondaryName(std::string text) {
  std::lock_guard lock(sync_);
  secondLocalText_ = std::move(text);
}
std::string ProtocolSession::VersionText() const {
  std::lock_guard lock(sync_);
  return versionText_;
}
void ProtocolSession::SetRequestText(std::string text) {
  std::lock_guard lock(sync_);
  versionText_ = std::move(text);
}
std::optional<std::string> ProtocolSession::HelloItemA() const {
  std::lock_guard lock(sync_);
  return helloItemA_;
}
std::optional<std::string> ProtocolSession::HelloItemB() const {
  std::lock_guard lock(sync_);
  return helloItemB_;
}
std::string ProtocolSession::HelloItemC() const {
  std::lock_guard lock(sync_);
  return helloItemC_;
}
void ProtocolSession::SetSessionParam1(std::any value) {
  auto text = TextOf(value);
  if (!text) return;
  std::lock_guard lock(sync_);
  helloItemC_ = std::move(*text);
}
void ProtocolSession::SetSessionParam2(std::any value) {
  auto text = TextOf(value);
  if (!text) return;
  std::lock_guard lock(sync_);
  helloItemA_ = std::move(*text);
}
void ProtocolSession::SetSessionParam3(std::any value) {
  auto text = TextOf(value);
  if (!text) return;
  std::lock_guard lock(sync_);
  helloItemB_ = std::move(*text);
}
std::string ProtocolSession::QueryA() const {
  return PeerTextA();
}
uint64_t ProtocolSession::QueryB() const {
  return PeerNumber();
}
Guid ProtocolSession::QueryC() const {
  return PeerGuid();
}
Guid ProtocolSession::SessionGuid() const {
  std::lock_guard lock(sync_);
  return sessionGuid_;
}
Guid ProtocolSession::PeerIdA() const {
  std::lock_guard lock(sync_);
  return peerIdA_;
}
Guid ProtocolSession::PeerIdB() const {
  std::lock_guard lock(sync_);
  return peerIdB_;
}
std::string ProtocolSession::PeerTextA() const {
  std::lock_guard lock(sync_);
  return peerTextA_;
}
std::string ProtocolSession::PeerTextB() const {
  std::lock_guard lock(sync_);
  return peerTextB_;
}
bool ProtocolSession::PeerFlag() const {
  std::lock_guard lock(sync_);
  return peerFlag_;
}
uint64_t ProtocolSession::PeerNumber() const {
  std::lock_guard lock(sync_);
  return peerNumber_;
}
Guid ProtocolSession::PeerGuid() const {
  std::lock_guard lock(sync_);
  return peerGuid_;
}
bool ProtocolSession::PeerIdIsGuid() const {
  std::lock_guard lock(sync_);
  return peerIdIsGuid_;
}
uint32_t ProtocolSession::PeerCodePage() const {
  std::lock_guard lock(sync_);
  return peerCodePage_;
}
uint16_t ProtocolSession::ProtocolVersion() const {
  std::lock_guard lock(sync_);
  return version_;
}
bool ProtocolSession::Closed() const {
  std::lock_guard lock(closeMutex_);
  return closed_;
}
bool ProtocolSession::Secured() const {
  std::lock_guard lock(sync_);
  return secured_;
}
bool ProtocolSession::IsReady() const {
  std::lock_guard lock(stateMutex_);
  return flags_.ready;
}
bool ProtocolSession::IsPeerNamed() const {
  std::lock_guard lock(stateMutex_);
  return flags_.codePage && flags_.peerName;
}
bool ProtocolSession::StateFlag(int number) const {
  std::lock_guard lock(stateMutex_);
  switch (number) {
    case 1:
      return flags_.codePage;
    case 2:
      return flags_.serverVersion;
    case 3:
      return flags_.peerVersion;
    case 4:
      return flags_.peerText;
    case 5:
      return flags_.peerName;
    case 6:
      return flags_.peerIdentity;
    case 7:
      return flags_.helloSent;
    case 8:
      return flags_.upgradePending;
    case 9:
      return flags_.upgradeDone;
    case 10:
      return flags_.ready;
    case 11:
      return flags_.readyRaised;
    default:
      throw std::out_of_range("There are eleven handshake flags.");
  }
}
bool ProtocolSession::SupportsUpgrade() const {
  auto transport = Transport();
  if (!transport) return false;
  const auto kind = transport->Kind();
  return kind != transport::transport_kind::kWebSocketTls && kind != transport::transport_kind::kTls &&
         kind != transport::transport_kind::kDirect;
}
void ProtocolSession::UseTransportTable(const KeyedActionTable& table) {
  std::lock_guard lock(sync_);
  table_ = &table;
}
std::shared_ptr<ProtocolWriter> ProtocolSession::Writer() const {
  std::lock_guard lock(sync_);
  return writer_;
}
std::shared_ptr<transport::Transport> ProtocolSession::Transport() const {
  std::lock_guard lock(sync_);
  return transport_;
}

void ProtocolSession::AttachStream(TapStream* stream) {
  log_.Trace(kTransport, "tap stream attached: {0}", static_cast<const void*>(stream));
  std::shared_ptr<ProtocolWriter> writer;
  {
    std::lock_guard lock(sync_);
    tap_ = stream;
    reader_->AttachStream(stream);
    writer = writer_;
  }
  if (writer) writer->AttachStream(stream);
}

TapStream* ProtocolSession::Stream() const {
  std::lock_guard lock(sync_);
  return tap_;
}

// ---- Registration ----

void ProtocolSession::RegisterPrimaryHandler(std::shared_ptr<PrimaryChannelHandler> handler) {
  if (!handler) throw std::invalid_argument("A channel handler is required.");
  log_.Trace(kProtocol, "channel {0} registered: {1} {2}", handler->ChannelId(), handler->TypeName(),
             static_cast<const void*>(handler.get()));
  {
    std::lock_guard lock(sync_);
    channels_[handler->ChannelId()] = handler;
  }
  // The sender works before the writer exists too: it drops what it is asked to send until then.
  handler->SetHost(*this);
}

void ProtocolSession::RegisterSecondaryHandler(std::shared_ptr<SecondaryChannelHandler> handler) {
  if (!handler) throw std::invalid_argument("An authenticator is required.");
  log_.Trace(kProtocol, "authenticator {0} registered: {1} {2}", handler->ChannelId(), handler->TypeName(),
             static_cast<const void*>(handler.get()));
  std::lock_guard lock(sync_);
  authenticators_[handler->ChannelId()] = std::move(handler);
}

void ProtocolSession::UseAuthenticator(std::shared_ptr<ChannelHandler> authenticator) {
  log_.Trace(kProtocol, "authentication client taken: {0}", static_cast<const void*>(authenticator.get()));
  std::lock_guard lock(sync_);
  channelAuthenticator_ = std::move(authenticator);
  channelAuthenticatorActive_ = false;
}

void ProtocolSession::ActivateAuthenticator() {
  std::lock_guard lock(sync_);
  if (!channelAuthenticator_) {
    log_.Trace(kProtocol, "no authentication client to activate");
    return;
  }
  log_.Trace(kProtocol, "authentication client active");
  channelAuthenticatorActive_ = true;
}

bool ProtocolSession::LoginComplete() const {
  std::lock_guard lock(sync_);
  return channelAuthenticator_ != nullptr;
}

void ProtocolSession::SetAuthenticatorReadLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(sync_);
  authenticatorReadLimit_ = limit;
}

bool ProtocolSession::AuthenticatorActive() const {
  std::lock_guard lock(sync_);
  return channelAuthenticatorActive_;
}

// ---- Close ----

bool ProtocolSession::Close(uint8_t reason) {
  log_.Trace(kProtocol, "close requested, reason {0}", reason);
  {
    std::lock_guard lock(closeMutex_);
    if (closed_) return false;
    closed_ = true;
  }
  std::shared_ptr<transport::ServerRoleTlsTransport> security;
  std::shared_ptr<transport::Transport> transport;
  {
    std::lock_guard lock(sync_);
    security = securityContext_;
    transport = transport_;
  }
  if (security) {
    try {
      security->Close();
    } catch (const std::exception& e) {
      log_.Trace(kProtocol, "closing the security context failed: {0}", e.what());
    }
  }
  if (transport) transport->Close(reason != 0);
  // Stops the receive loop and the authenticator pump; blocked senders give up.
  cancellation_.Cancel();
  room_.notify_all();
  log_.Trace(kProtocol, "closed");
  return true;
}

void ProtocolSession::Abort(int32_t cause) {
  log_.Trace(kProtocol, "abort with cause {0:X8}", cause);
  {
    std::lock_guard lock(sync_);
    abortCause_ = cause;
  }
  Close(1);
}

void ProtocolSession::PrepareClose() {
  log_.Trace(kProtocol, "prepare close");
  Enqueue([](ProtocolWriter& writer) { return writer.FlushAsync(); });
}

void ProtocolSession::EndTransport(bool abortive) {
  {
    std::lock_guard lock(closeMutex_);
    closed_ = true;
  }
  // The authenticator pump reads under this token: it stops with the session. Blocked senders give up.
  cancellation_.Cancel();
  room_.notify_all();
  std::shared_ptr<transport::Transport> transport = Transport();
  if (transport) transport->Close(abortive);
}

void ProtocolSession::RaiseDisconnected(int32_t reason) {
  if (disconnectRaised_.exchange(true)) return;
  // Closed before the loop ended: our own Close, whose reason is 0 unless Abort gave a cause.
  const bool closedByUs = Closed();
  int32_t value;
  {
    std::lock_guard lock(sync_);
    // The first failure's cause wins over how the loop itself ended (a pump or send failure cancels it).
    value = peerReason_ != 0     ? peerReason_
            : abortCause_ != 0   ? abortCause_
            : failureCause_ != 0 ? failureCause_
            : closedByUs         ? 0
                                 : reason;
  }
  log_.Trace(kProtocol, "disconnected, reason {0:X8}", value);
  Event08.Raise(*this, Int32Record3(value));
  std::vector<std::shared_ptr<PrimaryChannelHandler>> channels;
  {
    std::lock_guard lock(sync_);
    for (const auto& [id, channel] : channels_) channels.push_back(channel);
  }
  if (channels.empty()) return;
  // Off the receive loop: a channel's teardown may block or wait.
  asio::post(foundation::TaskPool::Executor(), [channels = std::move(channels), value] {
    for (const auto& channel : channels) channel->SessionEnded(value);
  });
}

void ProtocolSession::ReportFailure(std::exception_ptr failure) {
  std::string message = "(unknown failure)";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  log_.Trace(kProtocol, "failure: {0}", message);
  if (disconnectRaised_ || Closed()) {
    // After the end (or our own close) a failure is a consequence of it, not news: nothing follows Event08.
    log_.Trace(kProtocol, "failure after the end: not reported");
    cancellation_.Cancel();
    return;
  }
  {
    std::lock_guard lock(sync_);
    if (failureReported_) {
      log_.Trace(kProtocol, "failure already reported");
      return;
    }
    failureReported_ = true;
    failureCause_ = CauseOf(failure);
  }
  log_.Error(kProtocol, "session failed: {0}", message);
  Event05.Raise(*this, ReferenceRecord1(std::any(failure)));
  cancellation_.Cancel();
}

// ---- Simple operations ----

void ProtocolSession::SendPostConnectText(std::string_view text) {
  SendValueText(text);
}

void ProtocolSession::SendNumber(int32_t value) {
  log_.Trace(kProtocol, "send number {0}", value);
  Enqueue([value](ProtocolWriter& writer) { return writer.SendCtl44Async(value); });
}

void ProtocolSession::ForwardValue(int32_t value) {
  HandleValue(value);
}

void ProtocolSession::HandleValue(int32_t value) {
  log_.Trace(kProtocol, "value {0}", value);
  Event04.Raise(*this, Int32Record1(value));
}

void ProtocolSession::EndCurrentChannel() {
  log_.Trace(kProtocol, "end current channel");
  std::shared_ptr<PrimaryChannelHandler> channel;
  {
    std::lock_guard lock(sync_);
    channel = currentChannel_;
  }
  if (!channel) return;
  const uint8_t id = channel->ChannelId();
  log_.Trace(kProtocol, "ending channel {0}", id);
  EndChannel(id);
}

// ---- Send queue ----

bool ProtocolSession::Enqueue(SendStep step, size_t bytes) {
  if (disconnectRaised_ || Closed()) {
    log_.Warning(kProtocol, "the session has ended: record dropped");
    return false;
  }
  if (!Writer()) {
    log_.Warning(kProtocol, "no writer yet: record dropped");
    return false;
  }
  {
    std::unique_lock lock(queueMutex_);
    if (sendFailed_ || !WaitForRoom(lock, bytes)) {
      log_.Warning(kProtocol, "the send queue has failed or the session has ended: record dropped");
      return false;
    }
    queuedBytes_ += bytes;
    queue_.push_back({std::move(step), nullptr, false, bytes});
    if (!StartDrainLocked()) return true;
  }
  SpawnDrain();
  return true;
}

bool ProtocolSession::WaitForRoom(std::unique_lock<std::mutex>& lock, size_t bytes) {
  // The drain runs on the task pool: a sender there must not wait for it.
  if (foundation::TaskPool::Executor().running_in_this_thread()) return true;
  room_.wait(lock, [&] {
    return sendFailed_ || queuedBytes_ == 0 || queuedBytes_ + bytes <= sendQueueLimit_ || disconnectRaised_ ||
           cancellation_.Token().IsCancellationRequested();
  });
  return !sendFailed_ && !disconnectRaised_ && !cancellation_.Token().IsCancellationRequested();
}

void ProtocolSession::ReleaseRoom(size_t bytes) {
  {
    std::lock_guard lock(queueMutex_);
    queuedBytes_ -= std::min(bytes, queuedBytes_);
  }
  room_.notify_all();
}

void ProtocolSession::SetSendQueueLimit(size_t bytes) {
  {
    std::lock_guard lock(queueMutex_);
    sendQueueLimit_ = bytes;
  }
  room_.notify_all();
}

size_t ProtocolSession::QueuedSendBytes() const {
  std::lock_guard lock(queueMutex_);
  return queuedBytes_;
}

foundation::SharedTask<void> ProtocolSession::EnqueueForResult(SendStep step) {
  auto done = std::make_shared<foundation::CompletionSource<void>>();
  bool spawn;
  {
    std::lock_guard lock(queueMutex_);
    if (sendFailed_) {
      done->TrySetException(
          std::make_exception_ptr(ConnectionException(foundation::CauseCode::kConnectionLost, "")));
      return done->Task();
    }
    queuedBytes_ += kRecordEstimate;
    queue_.push_back({std::move(step), done});
    spawn = StartDrainLocked();
  }
  if (spawn) SpawnDrain();
  return done->Task();
}

bool ProtocolSession::StartDrainLocked() {
  if (draining_ || heldForUpgrade_) return false;
  draining_ = true;
  return true;
}

void ProtocolSession::SpawnDrain() {
  // Outside the queue lock: the drain may start on this very thread.
  asio::co_spawn(
      foundation::TaskPool::Executor(), [self = shared_from_this()] { return self->DrainAsync(); },
      asio::detached);
}

asio::awaitable<void> ProtocolSession::DrainAsync() {
  for (;;) {
    QueuedSend next;
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.empty()) {
        draining_ = false;
        co_return;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    std::exception_ptr failure;
    try {
      auto writer = Writer();
      if (!writer) throw ConnectionException(foundation::CauseCode::kConnectionLost, "");
      co_await next.step(*writer);
    } catch (...) {
      failure = std::current_exception();
    }
    ReleaseRoom(next.bytes);
    if (!failure) {
      if (next.done) next.done->TrySetResult();
      if (next.holdsAfter) {
        std::lock_guard lock(queueMutex_);
        heldForUpgrade_ = true;
        draining_ = false;
        co_return;
      }
      continue;
    }
    // The connection cannot carry anything after a failed write: drop the rest and end the session.
    std::deque<QueuedSend> dropped;
    {
      std::lock_guard lock(queueMutex_);
      sendFailed_ = true;
      dropped.swap(queue_);
      queuedBytes_ = 0;
      draining_ = false;
    }
    room_.notify_all();
    if (next.done) next.done->TrySetException(failure);
    for (auto& item : dropped) {
      if (item.done) item.done->TrySetException(failure);
    }
    ReportFailure(failure);
    EndTransport(true);
    co_return;
  }
}

void ProtocolSession::EnqueueUpgradeRequest() {
  if (!Writer()) return;
  {
    std::lock_guard lock(queueMutex_);
    if (sendFailed_) return;
    queuedBytes_ += kRecordEstimate;
    queue_.push_back({[](ProtocolWriter& writer) { return writer.SendCtl14Async(); }, nullptr, true});
    if (!StartDrainLocked()) return;
  }
  SpawnDrain();
}

void ProtocolSession::ReleaseUpgradeHold() {
  {
    std::lock_guard lock(queueMutex_);
    heldForUpgrade_ = false;
    if (queue_.empty() || !StartDrainLocked()) return;
  }
  SpawnDrain();
}

// ---- RecordSender ----

asio::awaitable<bool> ProtocolSession::SendDataAsync(uint8_t channel, std::span<const uint8_t> bytes) {
  if (disconnectRaised_ || Closed() || !Writer()) {
    log_.Warning(kProtocol, "the session has ended: {0} data bytes dropped",
                 static_cast<int64_t>(bytes.size()));
    co_return false;
  }
  // The select and every chunk in one step: nothing queued elsewhere comes between them. The caller keeps
  // the bytes alive until the step has been written, so they are not copied.
  const auto sent = EnqueueForResult([channel, bytes](ProtocolWriter& writer) -> asio::awaitable<void> {
    co_await writer.SendSelectedDataAsync(channel, bytes);
  });
  co_await sent.ResultAsync();
  co_return true;
}

// Each operation queues one send of the writer's send table (record_sends.h). A record that cannot be built
// (a text too long for its field) is refused here, before anything is queued.
bool ProtocolSession::AnnounceChannel(uint8_t channel) {
  return Enqueue([channel](ProtocolWriter& w) { return record_sends::AnnounceChannel(w, channel); });
}
bool ProtocolSession::OpenChannel(uint8_t channel, uint16_t mode, int32_t value) {
  return Enqueue([channel, mode, value](ProtocolWriter& w) {
    return record_sends::OpenChannel(w, channel, mode, value);
  });
}
bool ProtocolSession::StopChannel(uint8_t channel, int32_t value) {
  log_.Trace(kProtocol, "channel parameter for channel {0}, value {1}", channel, value);
  return Enqueue(
      [channel, value](ProtocolWriter& w) { return record_sends::StopChannel(w, channel, value); });
}
bool ProtocolSession::ChannelFinished(uint8_t channel) {
  return Enqueue([channel](ProtocolWriter& w) { return record_sends::ChannelFinished(w, channel); });
}
bool ProtocolSession::EndChannel(uint8_t channel) {
  return Enqueue([channel](ProtocolWriter& w) { return record_sends::EndChannel(w, channel); });
}
bool ProtocolSession::SendRoleName(std::string_view text) {
  (void)Ctl0ARecord(text);
  return Enqueue(
      [text = std::string(text)](ProtocolWriter& w) { return record_sends::SendRoleName(w, text); });
}
bool ProtocolSession::SendGreeting(uint16_t code, std::string_view text) {
  (void)Msg40Record(0, 0, code, text);
  return Enqueue([code, text = std::string(text)](ProtocolWriter& w) {
    return record_sends::SendGreeting(w, code, text);
  });
}
bool ProtocolSession::SendValue16(uint16_t value) {
  return Enqueue([value](ProtocolWriter& w) { return record_sends::SendValue16(w, value); });
}
bool ProtocolSession::SendValue16B(uint16_t value) {
  return Enqueue([value](ProtocolWriter& w) { return record_sends::SendValue16B(w, value); });
}
bool ProtocolSession::SendFlag(int32_t value) {
  return Enqueue([value](ProtocolWriter& w) { return record_sends::SendFlag(w, value); });
}
bool ProtocolSession::SendFlagB(int32_t value) {
  return Enqueue([value](ProtocolWriter& w) { return record_sends::SendFlagB(w, value); });
}
bool ProtocolSession::SendValue32(uint32_t value) {
  return Enqueue([value](ProtocolWriter& w) { return record_sends::SendValue32(w, value); });
}
bool ProtocolSession::SendValue32B(uint32_t value) {
  return Enqueue([value](ProtocolWriter& w) { return record_sends::SendValue32B(w, value); });
}
bool ProtocolSession::SendChannelText(uint8_t channel, uint32_t value, uint16_t value16,
                                      std::string_view text) {
  (void)Msg40Record(channel, value, value16, text);
  return Enqueue([channel, value, value16, text = std::string(text)](ProtocolWriter& w) {
    return record_sends::SendChannelText(w, channel, value, value16, text);
  });
}
bool ProtocolSession::SendIdText(std::string_view text, const Guid& id) {
  (void)Ctl02Record(text, id);
  return Enqueue(
      [text = std::string(text), id](ProtocolWriter& w) { return record_sends::SendIdText(w, text, id); });
}
bool ProtocolSession::SendValueList(uint16_t first, uint16_t second, std::span<const uint16_t> values) {
  (void)Ctl45Record(first, second, values);
  return Enqueue([first, second, values = std::vector<uint16_t>(values.begin(), values.end())](
                     ProtocolWriter& w) { return record_sends::SendValueList(w, first, second, values); });
}
bool ProtocolSession::SendFigures(uint8_t first, bool flag, const std::array<uint32_t, 6>& values) {
  return Enqueue(
      [first, flag, values](ProtocolWriter& w) { return record_sends::SendFigures(w, first, flag, values); });
}
bool ProtocolSession::SendChannelId(uint8_t channel, const Guid& id) {
  return Enqueue([channel, id](ProtocolWriter& w) { return record_sends::SendChannelId(w, channel, id); });
}
bool ProtocolSession::SendValueText(std::string_view text) {
  (void)CtlTextRecord(0x15, text);
  return Enqueue(
      [text = std::string(text)](ProtocolWriter& w) { return record_sends::SendValueText(w, text); });
}

// ---- Channels ----

std::shared_ptr<PrimaryChannelHandler> ProtocolSession::GetActiveChannel(uint8_t channelId) {
  std::shared_ptr<PrimaryChannelHandler> selected;
  {
    std::lock_guard lock(sync_);
    if (currentChannel_) {
      const uint8_t current = currentChannel_->ChannelId();
      if (current == channelId) return currentChannel_;
      throw MessageFormatException("channel " + std::to_string(channelId) + " while channel " +
                                   std::to_string(current) + " is current");
    }
    auto entry = channels_.find(channelId);
    if (entry == channels_.end()) throw MessageFormatException("no channel " + std::to_string(channelId));
    currentChannel_ = entry->second;
    selected = currentChannel_;
  }
  log_.Trace(kProtocol, "channel {0} is current", channelId);
  selected->CreateIncoming();
  return selected;
}

void ProtocolSession::HandleChannelValue(const MsgValue16Record& record) {
  log_.Trace(kProtocol, "channel value: channel {0}, {1}", record.Subtype(), record.Value());
  GetActiveChannel(record.Subtype())->LogRecordValue(record);
}

void ProtocolSession::HandleChannelRecord(const Msg03Record& record) {
  log_.Trace(kProtocol, "channel open: channel {0}, mode {1}, value {2}", record.Subtype(), record.A(),
             record.B());
  GetActiveChannel(record.Subtype())->OpenChannel(record);
}

void ProtocolSession::HandleChannelSelect(const LeadRecord& record) {
  GetActiveChannel(record.Value())->SelectChannel(record);
}

void ProtocolSession::HandleChannelEnd(const LeadRecord& record) {
  log_.Trace(kProtocol, "channel end: channel {0}", record.Value());
  auto channel = GetActiveChannel(record.Value());
  channel->DataEnded(record);
  std::lock_guard lock(sync_);
  currentChannel_.reset();
}

void ProtocolSession::HandleSecurityRecord(const MsgRecord& record) {
  log_.Trace(kProtocol, "security record: type {0:X2}, subtype {1}", record.Code(), record.Subtype());
  std::shared_ptr<SecondaryChannelHandler> authenticator;
  {
    std::lock_guard lock(sync_);
    authenticator = activeAuthenticator_;
  }
  if (!authenticator) {
    log_.Trace(kProtocol, "security record without an active authenticator");
    throw MessageFormatException("security record without an active authenticator");
  }
  authenticator->ReceiveSecurityRecord(record);
}

// ---- Plain callbacks ----

void ProtocolSession::HandlePeerName(const Ctl02Record& record) {
  const std::string text = record.Text();
  log_.Trace(kProtocol, "peer name: {0} {1}", FormatGuid(record.Id()), text);
  {
    std::lock_guard lock(sync_);
    peerTextA_ = text;
  }
  std::lock_guard lock(stateMutex_);
  flags_.peerName = true;
}

void ProtocolSession::HandleEvent19Flag(const Ctl07Record& record) {
  log_.Trace(kProtocol, "flag 19: {0}", record.Value());
  {
    std::lock_guard lock(sync_);
    peerFlag_ = record.Value() != 0;
  }
  Event19.Raise(*this, UInt16Record(record.Value()));
}

void ProtocolSession::HandleEvent20Flag(const Ctl07Record& record) {
  log_.Trace(kProtocol, "flag 20: {0}", record.Value());
  Event20.Raise(*this, UInt16Record(record.Value()));
}

void ProtocolSession::HandleEvent03Text(const ControlTextRecord& record) {
  const std::string text = record.Text();
  log_.Trace(kProtocol, "text 03: {0}", text);
  Event03.Raise(*this, ReferenceRecord3(std::any(text)));
}

void ProtocolSession::HandleEvent13() {
  log_.Trace(kProtocol, "event 13");
  Event13.Raise(*this, MarkerRecord2{});
}

void ProtocolSession::HandleEvent25Record(const Ctl10Record& record) {
  const std::string text = record.Text();
  log_.Trace(kProtocol, "record 25: flag {0}, {1}, {2}, {3}, {4}", record.Flag(), record.Value(),
             record.Value16(), record.Value64(), text);
  Event25.Raise(*this, CountedItem(record.Value(), record.ByteA(), record.ByteB(),
                                   static_cast<int64_t>(record.Value64()), std::any(text)));
}

void ProtocolSession::HandleEvent26Record(const CtlValue64Record& record) {
  log_.Trace(kProtocol, "record 26: {0}", record.Value());
  Event26.Raise(*this, Int64Record(static_cast<int64_t>(record.Value())));
}

void ProtocolSession::HandlePeerNumber(const CtlValue64Record& record) {
  log_.Trace(kProtocol, "peer number: {0}", record.Value());
  std::lock_guard lock(sync_);
  peerNumber_ = record.Value();
  peerIdIsGuid_ = false;
}

void ProtocolSession::HandlePeerGuid(const Ctl4DRecord& record) {
  log_.Trace(kProtocol, "peer GUID: {0}", FormatGuid(record.Id()));
  std::lock_guard lock(sync_);
  peerGuid_ = record.Id();
  peerIdIsGuid_ = true;
}

void ProtocolSession::HandleEvent04Value(const CtlValue32Record& record) {
  log_.Trace(kProtocol, "value 04: {0}", record.SignedValue());
  Event04.Raise(*this, Int32Record1(record.SignedValue()));
}

void ProtocolSession::HandleUnexpected() {
  log_.Trace(kRecordLead, "unexpected record");
}

void ProtocolSession::HandleEvent06Value(const CtlValue32Record& record) {
  log_.Trace(kProtocol, "peer reason: {0:X8}", record.SignedValue());
  {
    std::lock_guard lock(sync_);
    peerReason_ = record.SignedValue();
  }
  Event06.Raise(*this, Int32Record2(record.SignedValue()));
}

void ProtocolSession::HandleEvent12Values(const Ctl45Record& record) {
  Event12.Raise(*this, Event12Record(record.A(), record.B(), std::any(record.Values())));
}

void ProtocolSession::HandleEvent14Data(const Ctl49Record& record) {
  const int32_t selector = record.A() | (record.B() << 8);
  log_.Trace(kProtocol, "record 14: {0}, selector {1}", record.Stamp(), selector);
  Event14.Raise(*this, Event14Record(record.Stamp(), selector));
}

void ProtocolSession::HandleEvent11Value(const CtlValue32Record& record) {
  log_.Trace(kProtocol, "value 11: {0}", record.SignedValue());
  Event11.Raise(*this, Int32Record4(record.SignedValue()));
}

void ProtocolSession::HandleEvent07Values(const Ctl4CRecord& record) {
  Event07.Raise(*this,
                Int32Pair1(static_cast<int32_t>(record.First()), static_cast<int32_t>(record.Second())));
}

void ProtocolSession::HandleEvent09Record(const Ctl80Record& record, const std::vector<TaggedBlock>& items) {
  log_.Trace(kProtocol, "block list 09: {0} items", static_cast<int64_t>(items.size()));
  Event09.Raise(*this, record, items);
}

void ProtocolSession::HandleEvent10Record(const Ctl81Record& record, const std::vector<TaggedBlock>& items) {
  log_.Trace(kProtocol, "block list 10: {0} items", static_cast<int64_t>(items.size()));
  Event10.Raise(*this, record, items);
}

namespace {
Event22Record NumberForm(const Ctl82Info& info) {
  return Event22Record(info.Value64, static_cast<int32_t>(info.Value32), info.FirstId, info.SecondId,
                       std::any(info.Text1), std::any(info.Text2), std::any(info.Text3),
                       std::any(info.Text4));
}
Event22Record GuidForm(const Ctl84Info& info) {
  return Event22Record(info.FirstId, info.SecondId, info.ThirdId, static_cast<int32_t>(info.Value32),
                       std::any(info.Text1), std::any(info.Text2), std::any(info.Text3),
                       std::any(info.Text4));
}
}  // namespace

void ProtocolSession::HandleWideRecordA1(const Ctl82Info& info) {
  log_.Trace(kProtocol, "wide record A1: {0}", info.Value64);
  Event22.Raise(*this, NumberForm(info));
}
void ProtocolSession::HandleWideRecordA2(const Ctl82Info& info) {
  log_.Trace(kProtocol, "wide record A2: {0}", info.Value64);
  const Event22Record form = NumberForm(info);
  Event23.Raise(*this, static_cast<const Event23Record&>(form));
}
void ProtocolSession::HandleWideRecordB1(const Ctl84Info& info) {
  log_.Trace(kProtocol, "wide record B1: {0}", FormatGuid(info.FirstId));
  Event22.Raise(*this, GuidForm(info));
}
void ProtocolSession::HandleWideRecordB2(const Ctl84Info& info) {
  log_.Trace(kProtocol, "wide record B2: {0}", FormatGuid(info.FirstId));
  const Event22Record form = GuidForm(info);
  Event23.Raise(*this, static_cast<const Event23Record&>(form));
}

void ProtocolSession::HandleMsg40(const Msg40Record& record) {
  const std::string text = record.Text();
  log_.Trace(kProtocol, "record 18: {0}, {1}, {2}", record.Value32(), record.Value16(), text);
  Event18.Raise(*this,
                Event18Record(static_cast<int32_t>(record.Value32()), record.Value16(), std::any(text)));
}

void ProtocolSession::HandleMsg42Short(const Msg42ShortRecord& record) {
  log_.Trace(kProtocol, "count: {0}", record.Value());
  Event28.Raise(*this, Int32Record7(record.Value()));
}

void ProtocolSession::HandleMsg42Long(const Msg42Record& record) {
  log_.Trace(kProtocol, "pair: {0}, {1}", record.First(), record.Second());
  Event29.Raise(*this, Int32Pair2(record.First(), record.Second()));
}

void ProtocolSession::HandleEvent24Record(const Msg80Record& record) {
  log_.Trace(kProtocol, "record 24: {0}, {1}, {2}, {3}", record.Value16(), record.A(), record.B(),
             record.C());
  Event24.Raise(*this, Event24Record(record.Value16(), record.A(), record.B(), record.C()));
}

void ProtocolSession::HandleEvent30Record(uint8_t subtype, const Msg81Record& record) {
  const auto payload = record.Payload();
  log_.Trace(kProtocol, "record 30: subtype {0}, {1} bytes", subtype, static_cast<int64_t>(payload.size()));
  Event30.Raise(*this, Event30Record(subtype, payload.empty() ? uint8_t{0} : payload[0], payload));
}

void ProtocolSession::HandleEvent27Record(const Msg87Record& record) {
  log_.Trace(kProtocol, "record 27: {0} {1}", record.RawFlagA(), record.RawFlagB());
  Event27.Raise(*this,
                Event27Record(record.FlagA(), record.FlagB(), static_cast<int32_t>(record.Value(0)),
                              static_cast<int32_t>(record.Value(1)), static_cast<int32_t>(record.Value(2)),
                              static_cast<int32_t>(record.Value(3)), static_cast<int32_t>(record.Value(4)),
                              static_cast<int32_t>(record.Value(5))));
}

void ProtocolSession::LogMsg88(const Msg88Record& record) {
  log_.Trace(kProtocol, "typed 88 ignored: flag {0}", record.Flag());
}
void ProtocolSession::LogMsg89(const Msg89Record& record) {
  log_.Trace(kProtocol, "typed 89 ignored: subtype {0}", record.Subtype());
}
void ProtocolSession::LogMsg8A(const Msg8ARecord& record) {
  log_.Trace(kProtocol, "typed 8A ignored: {0} {1} {2}", record.Value(0), record.Value(1), record.Value(2));
}
void ProtocolSession::LogLeadFC(const LeadRecord& record) {
  log_.Trace(kProtocol, "lead FC ignored: {0}", record.Value());
}

void ProtocolSession::HandleEvent17Value(const MsgA0Record& record) {
  log_.Trace(kProtocol, "record 17: {0}", record.Value());
  Event17.Raise(*this, Event17Record(static_cast<int64_t>(record.Value())));
}

void ProtocolSession::HandleEvent17Object(const MsgA1Record& record) {
  log_.Trace(kProtocol, "record 17: {0}", FormatGuid(record.Id()));
  Event17.Raise(*this, Event17Record(record.Id()));
}

void ProtocolSession::HandleEvent16Value(const LeadRecord& record) {
  log_.Trace(kProtocol, "value 16: {0}", record.Value());
  Event16.Raise(*this, Int32Record6(record.Value()));
}

void ProtocolSession::HandleEvent15Value(const LeadFERecord& record) {
  log_.Trace(kProtocol, "value 15: {0}", record.Value());
  Event15.Raise(*this, Int32Record5(static_cast<int32_t>(record.Value())));
}

}  // namespace tarvex::netclient
