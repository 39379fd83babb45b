/*
 * Runs one protocol connection for callers on other threads, with two strands on the task pool:
 * one owns the reader, the writer, the channel tables and the send queue, the other raises events.
 * An outgoing operation becomes a step that is accepted in call order, moved to the first strand
 * and run against the writer by a single drain; a data send may write directly when nothing else
 * is pending. Incoming records reach the Handle methods, which store properties under a mutex,
 * publish an event or pass the record to the current channel. Work handed to a strand holds the
 * session through shared_from_this, so a shared_ptr must own it before such calls.
 */
#include "netclient/protocol/protocol_session.h"

#include <stdexcept>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_limits.h"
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

// The text of a hello-item parameter: a std::string or a C string; none for an empty value. A value of any
// other type is a caller's mistake that would otherwise vanish from the hello unseen, so it is refused.
std::optional<std::string> TextOf(const std::any& value) {
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so the
  // accepted types can be tried in turn.
  if (const auto* text = std::any_cast<std::string>(&value)) return *text;
  // A null C string counts as an empty text, which is still a value: it overwrites the stored
  // item, while an empty std::any leaves the item as it was.
  if (const auto* text = std::any_cast<const char*>(&value))
    return *text ? std::string(*text) : std::string();
  if (value.has_value()) throw std::invalid_argument("a hello item must be a text");
  return std::nullopt;
}

}  // namespace

// Nothing in here may call shared_from_this, because no shared_ptr owns the object yet; the reader
// only receives a reference. Without connection info the session Guid starts as a default Guid. It
// is taken from the parameter, not the member, so it does not depend on the order in which the
// members are declared.
ProtocolSession::ProtocolSession(uint8_t mode, std::optional<Guid> connectionInfo)
    : mode_(mode),
      log_(foundation::LogSource::For(NetClientLog::Component(), this)),
      strand_(foundation::MakeTaskPoolStrand()),
      events_(foundation::MakeTaskPoolStrand()),
      connectionInfo_(connectionInfo),
      sessionGuid_(connectionInfo ? *connectionInfo : Guid{}),
      reader_(std::make_unique<ProtocolReader>(*this)) {
  log_.Trace(kTransport, "protocol session created, mode {0}", mode);
}

ProtocolSession::~ProtocolSession() = default;

// Only the two kinds that carry TLS from the start get the secure port; kDirect and the remaining
// kinds fall to the plain one.
int32_t ProtocolSession::DefaultPort(transport::TransportKind kind) {
  return kind == transport::transport_kind::kWebSocketTls || kind == transport::transport_kind::kTls
             ? kSecureDefaultPort
             : kDefaultPort;
}

// ---- Properties ----

std::optional<Guid> ProtocolSession::ConnectionInfo() const {
  // The getters that take this mutex return copies, so a caller can keep the result without
  // holding anything. Two getters called one after the other may still see a change in between;
  // values that must match have to be read under one lock.
  std::lock_guard lock(propertiesMutex_);
  return connectionInfo_;
}
Guid ProtocolSession::ConnectionId() const {
  std::lock_guard lock(propertiesMutex_);
  return connectionId_;
}
void ProtocolSession::SetConnectionId(const Guid& id) {
  std::lock_guard lock(propertiesMutex_);
  connectionId_ = id;
}
std::string ProtocolSession::LocalName() const {
  std::lock_guard lock(propertiesMutex_);
  return localName_;
}
// The setter names differ from the getters: what is set here is read back by LocalName(),
// SetSecondaryName() feeds SecondLocalText(), and SetRequestText() feeds VersionText().
void ProtocolSession::SetPrimaryName(std::string name) {
  std::lock_guard lock(propertiesMutex_);
  localName_ = std::move(name);
}
std::string ProtocolSession::SecondLocalText() const {
  std::lock_guard lock(propertiesMutex_);
  return secondLocalText_;
}
void ProtocolSession::SetSecondaryName(std::string text) {
  std::lock_guard lock(propertiesMutex_);
  secondLocalText_ = std::move(text);
}
std::string ProtocolSession::VersionText() const {
  std::lock_guard lock(propertiesMutex_);
  return versionText_;
}
void ProtocolSession::SetRequestText(std::string text) {
  std::lock_guard lock(propertiesMutex_);
  versionText_ = std::move(text);
}
std::optional<std::string> ProtocolSession::HelloItemA() const {
  std::lock_guard lock(propertiesMutex_);
  return helloItemA_;
}
std::optional<std::string> ProtocolSession::HelloItemB() const {
  std::lock_guard lock(propertiesMutex_);
  return helloItemB_;
}
std::string ProtocolSession::HelloItemC() const {
  std::lock_guard lock(propertiesMutex_);
  return helloItemC_;
}
// The value is converted before the lock is taken, so a refused type throws with the old text
// intact. The numbers do not follow the letters: parameter 1 sets item C, parameter 2 item A and
// parameter 3 item B.
void ProtocolSession::SetSessionParam1(std::any value) {
  auto text = TextOf(value);
  if (!text) return;
  std::lock_guard lock(propertiesMutex_);
  helloItemC_ = std::move(*text);
}
void ProtocolSession::SetSessionParam2(std::any value) {
  auto text = TextOf(value);
  if (!text) return;
  std::lock_guard lock(propertiesMutex_);
  helloItemA_ = std::move(*text);
}
void ProtocolSession::SetSessionParam3(std::any value) {
  auto text = TextOf(value);
  if (!text) return;
  std::lock_guard lock(propertiesMutex_);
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
  std::lock_guard lock(propertiesMutex_);
  return sessionGuid_;
}
Guid ProtocolSession::PeerIdA() const {
  std::lock_guard lock(propertiesMutex_);
  return peerIdA_;
}
Guid ProtocolSession::PeerIdB() const {
  std::lock_guard lock(propertiesMutex_);
  return peerIdB_;
}
std::string ProtocolSession::PeerTextA() const {
  std::lock_guard lock(propertiesMutex_);
  return peerTextA_;
}
std::string ProtocolSession::PeerTextB() const {
  std::lock_guard lock(propertiesMutex_);
  return peerTextB_;
}
bool ProtocolSession::PeerFlag() const {
  std::lock_guard lock(propertiesMutex_);
  return peerFlag_;
}
uint64_t ProtocolSession::PeerNumber() const {
  std::lock_guard lock(propertiesMutex_);
  return peerNumber_;
}
Guid ProtocolSession::PeerGuid() const {
  std::lock_guard lock(propertiesMutex_);
  return peerGuid_;
}
// Tells which form of the peer's identity came last: HandlePeerGuid sets it and HandlePeerNumber
// clears it. The other form keeps its earlier value, so read this before choosing between
// PeerNumber() and PeerGuid().
bool ProtocolSession::PeerIdIsGuid() const {
  std::lock_guard lock(propertiesMutex_);
  return peerIdIsGuid_;
}
uint32_t ProtocolSession::PeerCodePage() const {
  std::lock_guard lock(propertiesMutex_);
  return peerCodePage_;
}
uint16_t ProtocolSession::ProtocolVersion() const {
  std::lock_guard lock(propertiesMutex_);
  return version_;
}
bool ProtocolSession::Closed() const {
  return closed_.load();
}
bool ProtocolSession::Secured() const {
  return secured_.load();
}
bool ProtocolSession::IsReady() const {
  return flags_.ready.load();
}
// Needs both flags, so a name that arrived before the code page flag was set does not count yet.
bool ProtocolSession::IsPeerNamed() const {
  return flags_.codePage.load() && flags_.peerName.load();
}
// Numbers start at 1, not 0: 1 is the code page flag and 11 is readyRaised, while 0 or 12 throws.
// Callers depend on this numbering, so a new flag belongs at the end.
bool ProtocolSession::StateFlag(int number) const {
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
// An upgrade makes no sense without a transport, and it is refused for the kinds that already run
// over TLS and for kDirect. Transport() returns a shared copy, so Kind() is called with no lock
// held.
bool ProtocolSession::SupportsUpgrade() const {
  auto transport = Transport();
  if (!transport) return false;
  const auto kind = transport->Kind();
  return kind != transport::transport_kind::kWebSocketTls && kind != transport::transport_kind::kTls &&
         kind != transport::transport_kind::kDirect;
}
// Only the address is kept, so the table must outlive its use by this session.
void ProtocolSession::UseTransportTable(const KeyedActionTable& table) {
  std::lock_guard lock(propertiesMutex_);
  table_ = &table;
}
std::shared_ptr<transport::Transport> ProtocolSession::Transport() const {
  std::lock_guard lock(propertiesMutex_);
  return transport_;
}

// The pointer is stored twice: under the mutex for Stream(), which may be called from other
// threads, and through the strand for the reader and the writer. Stream() can therefore return the
// new tap shortly before the reader uses it. The session holds a bare pointer, so the stream must
// stay alive while it is attached.
void ProtocolSession::AttachStream(TapStream* stream) {
  log_.Trace(kTransport, "tap stream attached: {0}", static_cast<const void*>(stream));
  {
    std::lock_guard lock(propertiesMutex_);
    tap_ = stream;
  }
  // The reader and the writer belong to the strand.
  asio::dispatch(strand_, [self = shared_from_this(), stream] {
    self->reader_->AttachStream(stream);
    if (self->writer_) self->writer_->AttachStream(stream);
  });
}

TapStream* ProtocolSession::Stream() const {
  std::lock_guard lock(propertiesMutex_);
  return tap_;
}

// ---- Registration ----

void ProtocolSession::RegisterPrimaryHandler(std::shared_ptr<PrimaryChannelHandler> handler) {
  if (!handler) throw std::invalid_argument("A channel handler is required.");
  log_.Trace(kProtocol, "channel {0} registered: {1} {2}", handler->ChannelId(), handler->TypeName(),
             static_cast<const void*>(handler.get()));
  // The channel table is touched on the strand only. A second handler with the same channel id
  // replaces the first. The handler is copied into the lambda, not moved, because SetHost below
  // still needs it.
  asio::dispatch(strand_, [self = shared_from_this(), handler] { self->channels_[handler->ChannelId()] = handler; });
  // The sender works before the writer exists too: it refuses what it is asked to send until then.
  handler->SetHost(*this);
}

void ProtocolSession::RegisterSecondaryHandler(std::shared_ptr<SecondaryChannelHandler> handler) {
  if (!handler) throw std::invalid_argument("An authenticator is required.");
  log_.Trace(kProtocol, "authenticator {0} registered: {1} {2}", handler->ChannelId(), handler->TypeName(),
             static_cast<const void*>(handler.get()));
  // As with channels, a later authenticator with the same id takes the place of the earlier one.
  // This is its last use here, so the pointer can be moved.
  asio::dispatch(strand_, [self = shared_from_this(), handler = std::move(handler)] {
    self->authenticators_[handler->ChannelId()] = handler;
  });
}

// Takes the client but does not start it: the active flag is cleared, and ActivateAuthenticator
// has to be called afterwards. Passing null gives up the current client, and later activation then
// does nothing.
void ProtocolSession::UseAuthenticator(std::shared_ptr<ChannelHandler> authenticator) {
  log_.Trace(kProtocol, "authentication client taken: {0}", static_cast<const void*>(authenticator.get()));
  // Must be worked out before the move below, which leaves the pointer empty.
  const bool taken = authenticator != nullptr;
  {
    std::lock_guard lock(propertiesMutex_);
    channelAuthenticator_ = std::move(authenticator);
  }
  authenticatorActive_ = false;
  loginComplete_ = taken;
}

void ProtocolSession::ActivateAuthenticator() {
  if (!loginComplete_) {
    log_.Trace(kProtocol, "no authentication client to activate");
    return;
  }
  log_.Trace(kProtocol, "authentication client active");
  authenticatorActive_ = true;
}

void ProtocolSession::SetAuthenticatorReadLimit(std::chrono::milliseconds limit) {
  authenticatorReadLimitMs_ = limit.count();
}

void ProtocolSession::SetUpgradeLimit(std::chrono::milliseconds limit) {
  upgradeLimitMs_ = limit.count();
}

bool ProtocolSession::AuthenticatorActive() const {
  return authenticatorActive_.load();
}

// ---- Events ----

void ProtocolSession::Publish(std::function<void(ProtocolSession&)> raise, bool final) {
  // Posted, not dispatched, so a handler never runs inside the call that published the event, even
  // when that call comes from another event handler. The strand raises events one at a time in the
  // order of posting, and the captured pointer keeps the session alive until then.
  asio::post(events_, [self = shared_from_this(), raise = std::move(raise), final] {
    // Read and written on the events strand, so it needs no lock. Whatever was posted behind the
    // final event is dropped here.
    if (self->endRaised_) return;
    // Set before the handlers run: an event that one of them publishes is posted behind this one
    // and finds the flag already set.
    if (final) self->endRaised_ = true;
    raise(*self);
  });
}

asio::awaitable<void> ProtocolSession::EventsRaisedAsync() {
  // An empty coroutine sent through the events strand. Awaited from outside that strand, it gets
  // its turn behind the events posted before it, so its completion means that those have been
  // raised.
  co_await asio::co_spawn(events_, []() -> asio::awaitable<void> { co_return; }, asio::use_awaitable);
}

// ---- Close ----

bool ProtocolSession::Close(uint8_t reason) {
  // Reason 0 closes the transport in an orderly way and any other value abortively. Safe to
  // repeat: only the call that really closes returns true.
  log_.Trace(kProtocol, "close requested, reason {0}", reason);
  // The exchange lets exactly one caller through when several close at once. EndTransport sets the
  // same flag, so a Close that comes after it also returns false.
  if (closed_.exchange(true)) return false;
  std::shared_ptr<transport::ServerRoleTlsTransport> security;
  std::shared_ptr<transport::Transport> transport;
  {
    // Only the pointers are copied under the lock. Both Close calls below run without it, so they
    // may reach back into the properties without blocking on this mutex.
    std::lock_guard lock(propertiesMutex_);
    security = securityContext_;
    transport = transport_;
  }
  if (security) {
    // A failure here is only logged, because the transport still has to be closed and the blocked
    // senders woken.
    try {
      security->Close();
    } catch (const std::exception& e) {
      log_.Trace(kProtocol, "closing the security context failed: {0}", e.what());
    }
  }
  // At once, from this thread: closing the transport ends a pending read, and the loop then ends the session
  // on the strand.
  if (transport) transport->Close(reason != 0);
  // Stops the authenticator pump; blocked senders give up.
  cancellation_.Cancel();
  WakeSenders();
  log_.Trace(kProtocol, "closed");
  return true;
}

// The cause is stored before closing, since the close can end the session's loop on another thread
// at once, and RaiseDisconnected then looks for the cause.
void ProtocolSession::Abort(int32_t cause) {
  log_.Trace(kProtocol, "abort with cause {0:X8}", cause);
  abortCause_ = cause;
  Close(1);
}

// Queues a flush behind what was accepted so far and returns without waiting. It closes nothing;
// CloseAfterSending is the variant that waits and then closes.
void ProtocolSession::PrepareClose() {
  log_.Trace(kProtocol, "prepare close");
  Enqueue([](ProtocolWriter& writer) { return writer.FlushAsync(); });
}

// The result is true only when all that was accepted earlier has been written within the limit.
// With a limit of 500 ms, a flush written after 200 ms leads to Close(0) and true; one still
// pending at 500 ms leads to Close(1) and false.
foundation::SharedTask<bool> ProtocolSession::CloseAfterSending(std::chrono::milliseconds limit) {
  log_.Trace(kProtocol, "close after sending, within {0} ms", limit.count());
  // Without a writer, or after the end, a queued flush could not be written, so the session closes
  // at once and the caller gets a task that is already complete with false.
  if (Ended() || !writerReady_) {
    Close(0);
    foundation::CompletionSource<bool> ended;
    ended.TrySetResult(false);
    return ended.Task();
  }
  // Behind every step accepted before it, the waiting ones included: once it has been written, so has all
  // of that.
  auto written = EnqueueForResult([](ProtocolWriter& writer) { return writer.FlushAsync(); }, ChannelStep{});
  // The wait runs on the task pool, so the caller is not blocked, and the captured pointer keeps
  // the session alive until the close is done.
  return foundation::SpawnShared(
      foundation::TaskPool::Executor(), [self = shared_from_this(), written, limit]() -> asio::awaitable<bool> {
        co_await foundation::CompletesWithin(written, limit).WaitAsync();
        // Asks the flush itself, not the wait, how it ended: running out of time and a failed
        // write both lead to the abortive close.
        if (written.IsCompletedSuccessfully()) {
          self->Close(0);
          co_return true;
        }
        self->log_.Warning(kProtocol, "what was sent before the close did not leave within {0} ms: closing abortively",
                           limit.count());
        self->Close(1);
        co_return false;
      });
}

// Unlike Close, this empties the send queue, so it has to run on the strand. With closed_ set
// first, a Close that arrives later does nothing.
void ProtocolSession::EndTransport(bool abortive) {
  closed_ = true;
  DropQueued();
  // The authenticator pump reads under this token: it stops with the session. Blocked senders give up.
  cancellation_.Cancel();
  WakeSenders();
  std::shared_ptr<transport::Transport> transport = Transport();
  if (transport) transport->Close(abortive);
}

void ProtocolSession::RaiseDisconnected(int32_t reason) {
  // Only the first call publishes the end. ReportFailure reads the same flag and from then on logs
  // failures without raising them.
  if (disconnectRaised_.exchange(true)) return;
  // Closed before the loop ended: our own Close, whose reason is 0 unless Abort gave a cause. The first
  // failure's cause wins over how the loop itself ended (a pump or send failure closes the transport).
  const bool closedByUs = Closed();
  const int32_t abortCause = abortCause_.load();
  // Zero means "not set" for the first three values, so a peer reason of 0 falls through to the
  // next one. If the peer sent 5 and Abort gave 7, the result is 5. If none is set and this side
  // closed, the result is 0, whatever the loop passed in as reason.
  const int32_t value = peerReason_ != 0     ? peerReason_
                        : abortCause != 0    ? abortCause
                        : failureCause_ != 0 ? failureCause_
                        : closedByUs         ? 0
                                             : reason;
  log_.Trace(kProtocol, "disconnected, reason {0:X8}", value);
  // A copy of the table, taken here on the strand that owns it, because the lambda below runs on
  // the events strand and must not read channels_.
  std::vector<std::shared_ptr<PrimaryChannelHandler>> channels;
  for (const auto& [id, channel] : channels_) channels.push_back(channel);
  Publish(
      [value, channels = std::move(channels)](ProtocolSession& self) {
        // Subscribers hear of the end before the channels do: SessionEnded is posted only after
        // Event08 has been raised. The channels are then told one after the other, all with the
        // same value.
        self.Event08.Raise(self, Int32Record3(value));
        if (channels.empty()) return;
        // Off both strands: a channel's teardown may block or wait.
        asio::post(foundation::TaskPool::Executor(), [channels, value] {
          for (const auto& channel : channels) channel->SessionEnded(value);
        });
      },
      true);
}

// Belongs on the strand; other threads come in through FailFromOutside. It raises Event05 for the
// first failure only and does not close the transport itself, so its callers here follow it with
// EndTransport.
void ProtocolSession::ReportFailure(std::exception_ptr failure) {
  // An exception_ptr can be inspected only by throwing it again. Something that is not a
  // std::exception keeps this default text.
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
  // The first failure has already cancelled the pumps and fixed the cause, so a later one is only
  // logged.
  if (failureReported_) {
    log_.Trace(kProtocol, "failure already reported");
    return;
  }
  failureReported_ = true;
  // Kept for RaiseDisconnected, which reports it unless the peer's reason or an abort cause takes
  // precedence. Event05 is posted here and thus comes before the final Event08.
  failureCause_ = CauseOf(failure);
  log_.Error(kProtocol, "session failed: {0}", message);
  Publish([failure](ProtocolSession& self) { self.Event05.Raise(self, ReferenceRecord1(std::any(failure))); });
  cancellation_.Cancel();
}

void ProtocolSession::FailFromOutside(std::exception_ptr failure) {
  asio::dispatch(strand_, [self = shared_from_this(), failure] {
    // The order matters: EndTransport sets closed_, and ReportFailure drops any failure that it
    // finds after a close. Swapped, the two calls would lose Event05 and the cause.
    self->ReportFailure(failure);
    self->EndTransport(true);
  });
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

// Raises the same Event04 as a value record from the peer does in HandleEvent04Value, so
// subscribers cannot tell a forwarded value from a received one.
void ProtocolSession::HandleValue(int32_t value) {
  log_.Trace(kProtocol, "value {0}", value);
  Publish([value](ProtocolSession& self) { self.Event04.Raise(self, Int32Record1(value)); });
}

void ProtocolSession::EndCurrentChannel() {
  log_.Trace(kProtocol, "end current channel");
  // The current channel is looked up on the strand, not when the call is made. Only the end record
  // is queued here; currentChannel_ stays set until the peer's end arrives or
  // ReleaseCurrentChannel clears it.
  asio::dispatch(strand_, [self = shared_from_this()] {
    if (!self->currentChannel_) return;
    const uint8_t id = self->currentChannel_->ChannelId();
    self->log_.Trace(kProtocol, "ending channel {0}", id);
    self->EndChannel(id);
  });
}

void ProtocolSession::ReleaseCurrentChannel(uint8_t channel) {
  asio::dispatch(strand_, [self = shared_from_this(), channel] {
    // The id is compared because this may run late: if channel 3 has become current since, a
    // release meant for channel 2 must not clear it.
    if (!self->currentChannel_ || self->currentChannel_->ChannelId() != channel) return;
    self->log_.Trace(kProtocol, "channel {0} released", channel);
    self->currentChannel_.reset();
  });
}

// ---- Send queue ----

bool ProtocolSession::Enqueue(SendStep step) {
  // A step without a channel does not wait for a channel's end on its own account, but it does
  // queue up behind steps that are already waiting.
  return Enqueue(std::move(step), ChannelStep{});
}

bool ProtocolSession::Enqueue(SendStep step, ChannelStep channel, size_t bytes) {
  // True means accepted, not written: a later write failure reaches the caller only through the
  // session's events. The writer is checked as well, because a step runs against it without
  // testing that it exists.
  if (Ended()) {
    log_.Warning(kProtocol, "the session has ended: record dropped");
    return false;
  }
  if (!writerReady_) {
    log_.Warning(kProtocol, "no writer yet: record dropped");
    return false;
  }
  if (!ReserveRoom(bytes)) {
    log_.Warning(kProtocol, "the session ended while the record waited for room: record dropped");
    return false;
  }
  // Counted before the step is handed over, so ClaimDirectWrite cannot find the session idle while
  // a record is on its way to the strand. FinishStep takes the count back.
  ++queueBusy_;
  AcceptStep({std::move(step), nullptr, false, bytes, channel});
  return true;
}

void ProtocolSession::AcceptStep(QueuedSend item) {
  {
    // The lock ends before the dispatch below, which may run TakeAcceptedSteps inline, and that
    // takes the same mutex.
    std::lock_guard lock(acceptedMutex_);
    accepted_.push_back(std::move(item));
  }
  // Inline when the caller runs on the strand (a reader callback): it then also takes the steps accepted
  // before this one whose own hand-over is still posted, so none of them is overtaken.
  asio::dispatch(strand_, [self = shared_from_this()] { self->TakeAcceptedSteps(); });
}

void ProtocolSession::TakeAcceptedSteps() {
  std::deque<QueuedSend> taken;
  {
    // Takes the whole list at once and pushes without the lock. If A was accepted from another
    // thread and B then on the strand, B's call moves both, in that order, and the call posted for
    // A finds an empty list.
    std::lock_guard lock(acceptedMutex_);
    taken.swap(accepted_);
  }
  for (auto& item : taken) PushStep(std::move(item));
}

// Reserves bytes against the send limit before a step is accepted; FinishStep gives them back.
// Threads outside the task pool may block here until there is room, while pool threads get an
// answer at once.
bool ProtocolSession::ReserveRoom(size_t bytes) {
  // The drain runs on the task pool: a sender there must not wait for it, so past the hard cap the session
  // fails instead.
  if (foundation::TaskPool::Executor().running_in_this_thread()) {
    const size_t cap = sendQueueLimit_.load() * kHardCapFactor;
    if (queuedBytes_.load() + bytes > cap) {
      log_.Error(kProtocol, "the send queue would hold more than its hard cap of {0} bytes: the session fails",
                 static_cast<int64_t>(cap));
      FailFromOutside(std::make_exception_ptr(ConnectionException(
          foundation::CauseCode::kConnectionLost, "The session's send queue is over its hard cap.")));
      return false;
    }
  } else {
    std::unique_lock lock(roomMutex_);
    // An empty queue admits a record of any size, since one larger than the limit would otherwise
    // wait forever. With a limit of 1000 and 900 queued, a record of 200 waits until at most 800
    // are left, and a record of 5000 waits until nothing is left.
    room_.wait(lock, [&] {
      const size_t queued = queuedBytes_.load();
      return Ended() || queued == 0 || queued + bytes <= sendQueueLimit_.load();
    });
    // The wait also ends with the session, in which case nothing has been reserved and nothing has
    // to be released.
    if (Ended()) return false;
  }
  queuedBytes_ += bytes;
  return true;
}

void ProtocolSession::ReleaseRoom(size_t bytes) {
  // Data sends carry a cost of 0 because they reserved nothing, so there is no new room to
  // announce.
  if (bytes == 0) return;
  queuedBytes_ -= bytes;
  WakeSenders();
}

// The empty lock is not idle. The counters change without this mutex, so a sender may have tested
// its condition and be about to sleep. Taking the mutex waits until that sender really sleeps;
// without it the notification could fall into that gap and be lost.
void ProtocolSession::WakeSenders() {
  { std::lock_guard lock(roomMutex_); }
  room_.notify_all();
}

// Wakes the senders because a higher limit may make room for them. A lower one drops nothing that
// is queued and only makes new senders wait longer.
void ProtocolSession::SetSendQueueLimit(size_t bytes) {
  sendQueueLimit_ = bytes;
  WakeSenders();
}

size_t ProtocolSession::QueuedSendBytes() const {
  return queuedBytes_.load();
}

// The counterpart of accepting a step, due once for each, whether it was written, failed or was
// dropped. Left out, the byte count would stay high and direct writes would stay blocked; done
// twice, both counts would drop below the truth.
void ProtocolSession::FinishStep(const QueuedSend& item) {
  ReleaseRoom(item.bytes);
  --queueBusy_;
}

void ProtocolSession::DropQueued() {
  std::deque<QueuedSend> dropped;
  // The queue is emptied before any sender is told, so code that runs on hearing of the failure
  // finds no stale steps. Steps that the drain has already taken are not in here; DrainAsync
  // finishes those itself.
  dropped.swap(queue_);
  for (auto& item : waitingForChannelEnd_) dropped.push_back(std::move(item));
  waitingForChannelEnd_.clear();
  if (dropped.empty()) return;
  log_.Trace(kProtocol, "the session has ended: {0} queued sends dropped", static_cast<int64_t>(dropped.size()));
  // A sender that awaits its step hears of the end instead of waiting for a drain that will not come.
  const auto failure =
      std::make_exception_ptr(ConnectionException(foundation::CauseCode::kConnectionLost, ""));
  for (auto& item : dropped) {
    FinishStep(item);
    if (item.done) item.done->TrySetException(failure);
  }
}

void ProtocolSession::PushStep(QueuedSend item) {
  if (sendFailed_ || Ended()) {
    // Raced with the end: the record was accepted on its thread, but nothing leaves any more.
    log_.Warning(kProtocol, "the session has ended: record dropped");
    FinishStep(item);
    if (item.done)
      item.done->TrySetException(
          std::make_exception_ptr(ConnectionException(foundation::CauseCode::kConnectionLost, "")));
    return;
  }
  // Example: while channel 1 is selected, a select of channel 2 waits, and so does a plain record
  // pushed after it, to keep its place. The end of channel 1 is queued at once, and the two
  // waiting steps then follow it in their old order.
  if (MustWaitForChannelEnd(item)) {
    log_.Trace(kProtocol, "a record of channel {0} waits for the end of channel {1}", item.channel.channel,
               selectedChannel_.load());
    waitingForChannelEnd_.push_back(std::move(item));
    return;
  }
  // Copied because the move on the next line empties the item, while the channel is still needed
  // afterwards.
  const ChannelStep channel = item.channel;
  queue_.push_back(std::move(item));
  if (channel.use == ChannelUse::kSelects) {
    // Follows the queue, not the wire: the selection changes when the step is queued, so the next
    // step is judged by the state that will hold when its own turn comes.
    selectedChannel_ = channel.channel;
  } else if (channel.use == ChannelUse::kEnds && selectedChannel_.load() == channel.channel) {
    selectedChannel_ = kNoChannel;
    // Called after the end step is in the queue, so the released steps land behind it.
    ReleaseWaitingSteps();
  }
  StartDrain();
}

bool ProtocolSession::MustWaitForChannelEnd(const QueuedSend& item) const {
  // The upgrade request comes during the handshake, before any channel: it never waits.
  if (item.holdsAfter) return false;
  const int selected = selectedChannel_.load();
  const bool namesChannel = item.channel.use != ChannelUse::kNone;
  // Steps of the selected channel pass the waiting ones. They have to: the end of this channel is
  // one of them, and if it queued up behind steps that wait for it, none would move again.
  if (namesChannel && selected == item.channel.channel) return false;
  // With something waiting, later steps wait too, even those that name no channel, so they do not
  // overtake it.
  if (!waitingForChannelEnd_.empty()) return true;
  // With nothing selected a channel step goes straight out; otherwise it waits, since the selected
  // channel was ruled out above.
  return namesChannel && selected != kNoChannel;
}

void ProtocolSession::ReleaseWaitingSteps() {
  std::deque<QueuedSend> waiting;
  // Swapped out first, because PushStep may append to the waiting list during the loop and also
  // tests whether that list is empty.
  waiting.swap(waitingForChannelEnd_);
  // Each one may wait again, behind a later channel's end.
  for (auto& item : waiting) PushStep(std::move(item));
}

// Neither blocks nor applies the hard cap, although its estimate counts toward the queued bytes.
// It does not test for a writer, so the caller must, as CloseAfterSending does. If the session has
// ended by the time the step reaches the strand, the returned task fails.
foundation::SharedTask<void> ProtocolSession::EnqueueForResult(SendStep step, ChannelStep channel) {
  auto done = std::make_shared<foundation::CompletionSource<void>>();
  queuedBytes_ += kRecordEstimate;
  ++queueBusy_;
  AcceptStep({std::move(step), done, false, kRecordEstimate, channel});
  return done->Task();
}

void ProtocolSession::StartDrain() {
  // At most one drain runs at a time, which keeps the steps in order on the wire. A hold for the
  // upgrade leaves the queue as it is until ReleaseUpgradeHold calls this again.
  if (draining_ || heldForUpgrade_ || queue_.empty()) return;
  // Set before the coroutine starts, because it may run inline and a step pushed meanwhile would
  // otherwise start a second drain.
  draining_ = true;
  // On the strand; it may run its first steps inline, up to its first wait.
  asio::co_spawn(strand_, [self = shared_from_this()] { return self->DrainAsync(); }, asio::detached);
}

asio::awaitable<void> ProtocolSession::DrainAsync() {
  while (!queue_.empty()) {
    // What is queued when a batch begins leaves in one gathered write (ProtocolWriter::BeginGatherAsync): a run
    // of small records costs one system call, with the bytes exactly as one by one. A step's sender hears of
    // success only once the batch is written; a lone step is written as it goes.
    const size_t batch = queue_.size();
    // A lone step skips the gather altogether. If the writer declines to gather, the loop below
    // takes one step at a time.
    const bool gather = batch > 1 && co_await writer_->BeginGatherAsync();
    std::vector<QueuedSend> taken;
    std::exception_ptr failure;
    // The queue is tested on each pass because the coroutine gives up the strand while it awaits,
    // and DropQueued may empty the queue in that time.
    while (!queue_.empty() && taken.size() < (gather ? batch : 1)) {
      // Moved out of the queue before it runs and kept until the batch is done. The step's
      // captures thus stay alive while its coroutine uses them, and DropQueued cannot report the
      // same step a second time.
      taken.push_back(std::move(queue_.front()));
      queue_.pop_front();
      try {
        co_await taken.back().step(*writer_);
      } catch (...) {
        failure = std::current_exception();
        break;
      }
      // Nothing after the upgrade request joins its batch: it must be on the wire before the hold.
      if (taken.back().holdsAfter) break;
    }
    // The gather is closed even after a step has failed. A second failure from closing it does not
    // replace the first, which is the one reported.
    if (gather) {
      try {
        co_await writer_->EndGatherAsync();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    // The session ended (and dropped the queue) while the batch waited for the writer.
    if (taken.empty()) continue;
    // Room and the busy count are given back before any sender hears of the result, so a sender
    // that goes on at once meets up-to-date counts.
    for (const auto& item : taken) FinishStep(item);
    if (failure) {
      draining_ = false;
      // Every sender of the batch hears of the failure: none of its bytes is known to have left.
      for (size_t i = 0; i + 1 < taken.size(); ++i) {
        if (taken[i].done) taken[i].done->TrySetException(failure);
      }
      // The last step's result is passed on so that FailSendQueue can stop the queue before that
      // sender is told.
      FailSendQueue(failure, taken.back().done);
      co_return;
    }
    for (const auto& item : taken) {
      if (item.done) item.done->TrySetResult();
    }
    // Looking at the last step is enough, because the batch stops at a step that holds the queue.
    if (taken.back().holdsAfter) {
      heldForUpgrade_ = true;
      break;
    }
  }
  draining_ = false;
}

void ProtocolSession::FailSendQueue(std::exception_ptr failure,
                                    const std::shared_ptr<foundation::CompletionSource<void>>& done) {
  // The connection cannot carry anything after a failed write: drop the rest and end the session.
  sendFailed_ = true;
  // Emptied here so that the waiting senders get the actual failure. Left to EndTransport,
  // DropQueued would hand them a general connection-lost error instead.
  std::deque<QueuedSend> dropped;
  dropped.swap(queue_);
  for (auto& item : waitingForChannelEnd_) dropped.push_back(std::move(item));
  waitingForChannelEnd_.clear();
  for (const auto& item : dropped) FinishStep(item);
  if (done) done->TrySetException(failure);
  for (auto& item : dropped) {
    if (item.done) item.done->TrySetException(failure);
  }
  // Reported before the transport is ended, for the same reason as in FailFromOutside: after the
  // close the failure would no longer be raised.
  ReportFailure(failure);
  EndTransport(true);
}

void ProtocolSession::EnqueueUpgradeRequest() {
  if (!writerReady_ || sendFailed_) return;
  queuedBytes_ += kRecordEstimate;
  // The request and the hold behind it: no bulk send writes directly until the hold is released.
  queueBusy_ += 2;
  // Moves in the steps accepted so far, so records sent before the upgrade request also leave
  // before it.
  TakeAcceptedSteps();
  // The step carries no result and sets holdsAfter, which makes the drain stop once the request
  // has been written.
  PushStep({[](ProtocolWriter& writer) { return writer.SendCtl14Async(); }, nullptr, true, kRecordEstimate});
}

// Call it once per hold and on the strand. It returns the second of the two counts taken by
// EnqueueUpgradeRequest, the first having been returned when the request was finished, and
// restarts the drain for what has gathered since.
void ProtocolSession::ReleaseUpgradeHold() {
  heldForUpgrade_ = false;
  --queueBusy_;
  StartDrain();
}

// ---- RecordSender ----

asio::awaitable<bool> ProtocolSession::SendDataAsync(uint8_t channel, std::span<const uint8_t> bytes) {
  // False means that nothing was sent because the session had ended or had no writer; a write that
  // fails throws instead. The bytes must stay valid until the awaited call returns.
  if (Ended() || !writerReady_) {
    log_.Warning(kProtocol, "the session has ended: {0} data bytes dropped",
                 static_cast<int64_t>(bytes.size()));
    co_return false;
  }
  // The caller keeps the bytes alive until the send has been written, so they are not copied.
  if (ClaimDirectWrite(channel)) {
    // Nothing is queued or being written: written at once on the caller's own task, under the writer's
    // lock, without a trip through the strand (each such trip wakes another thread of the pool). A record
    // queued meanwhile waits for the lock, as it would behind a queued send.
    std::exception_ptr failure;
    try {
      co_await writer_->SendSelectedDataAsync(channel, bytes);
    } catch (...) {
      failure = std::current_exception();
    }
    // The claim is returned on success and on failure alike; kept, it would force later data sends
    // through the queue.
    --queueBusy_;
    if (failure) {
      // FailSendQueue changes the queue and so must run on the strand. It gets no result object,
      // because this caller learns of the failure from the rethrow below.
      asio::dispatch(strand_, [self = shared_from_this(), failure] { self->FailSendQueue(failure, nullptr); });
      std::rethrow_exception(failure);
    }
    co_return true;
  }
  co_return co_await asio::co_spawn(strand_, SendDataOnStrandAsync(channel, bytes), asio::use_awaitable);
}

bool ProtocolSession::ClaimDirectWrite(uint8_t channel) {
  uint32_t idle = 0;
  // Moves the count from 0 to 1 in one step, so two senders cannot both claim. Any accepted step,
  // running write or upgrade hold makes the count non-zero and sends the caller to the queue.
  if (!queueBusy_.compare_exchange_strong(idle, 1)) return false;
  // Only into the channel selected on the wire: the select of another one waits on the strand for that
  // channel's end. With nothing queued the selection changes only by a step accepted after the claim, which
  // the strand queues behind this write.
  if (selectedChannel_.load() == channel) return true;
  --queueBusy_;
  return false;
}

asio::awaitable<bool> ProtocolSession::SendDataOnStrandAsync(uint8_t channel, std::span<const uint8_t> bytes) {
  // Tested again, because the session may have ended between the first check and the arrival on
  // the strand.
  if (Ended() || sendFailed_) {
    log_.Warning(kProtocol, "the session has ended: {0} data bytes dropped",
                 static_cast<int64_t>(bytes.size()));
    co_return false;
  }
  // Behind what is queued. The select and every chunk in one step: nothing queued elsewhere comes between.
  auto done = std::make_shared<foundation::CompletionSource<void>>();
  ++queueBusy_;
  // Steps accepted earlier go in first, so the data cannot overtake a record that the same caller
  // sent just before it.
  TakeAcceptedSteps();
  // Its cost is 0 because the sender waits for the write itself and its bytes are not copied, so
  // it needs no share of the queue limit. Capturing the span is enough for the same reason.
  PushStep({[channel, bytes](ProtocolWriter& writer) { return writer.SendSelectedDataAsync(channel, bytes); },
            done, false, 0, {ChannelUse::kSelects, channel}});
  co_await done->Task().ResultAsync();
  co_return true;
}

// Each operation queues one send of the writer's send table (record_sends.h). A record that cannot be built
// (a text too long for its field) is refused here, before anything is queued.
bool ProtocolSession::AnnounceChannel(uint8_t channel) {
  return Enqueue([channel](ProtocolWriter& w) { return record_sends::AnnounceChannel(w, channel); },
                 {ChannelUse::kSelects, channel});
}
// A record that needs its channel waits while another one is selected but does not change the
// selection; only AnnounceChannel and data sends select, and only EndChannel clears.
bool ProtocolSession::OpenChannel(uint8_t channel, uint16_t mode, int32_t value) {
  return Enqueue(
      [channel, mode, value](ProtocolWriter& w) { return record_sends::OpenChannel(w, channel, mode, value); },
      {ChannelUse::kNeeds, channel});
}
bool ProtocolSession::StopChannel(uint8_t channel, int32_t value) {
  log_.Trace(kProtocol, "channel parameter for channel {0}, value {1}", channel, value);
  return Enqueue([channel, value](ProtocolWriter& w) { return record_sends::StopChannel(w, channel, value); },
                 {ChannelUse::kNeeds, channel});
}
// Names no channel to the queue, since it concerns the peer's channel and must not wait for the
// end of the one selected here.
bool ProtocolSession::StartPeerChannel(uint8_t channel, uint16_t value) {
  log_.Trace(kProtocol, "start of the peer's channel {0}, value {1}", channel, value);
  return Enqueue([channel, value](ProtocolWriter& w) -> asio::awaitable<void> {
    // The writer's own start send fixes subtype 1; this one names the channel.
    const auto bytes = Msg04Record(channel, value).ToBytes();
    // The bytes are a local of this coroutine, so they live until the write has finished.
    co_await w.WriteAsync(bytes);
  });
}
bool ProtocolSession::ChannelFinished(uint8_t channel) {
  return Enqueue([channel](ProtocolWriter& w) { return record_sends::ChannelFinished(w, channel); });
}
// Clears the selection only if this channel is the selected one; that is also the moment when
// steps for other channels are released.
bool ProtocolSession::EndChannel(uint8_t channel) {
  return Enqueue([channel](ProtocolWriter& w) { return record_sends::EndChannel(w, channel); },
                 {ChannelUse::kEnds, channel});
}
bool ProtocolSession::SendRoleName(std::string_view text) {
  (void)Ctl0ARecord(text);
  // The text is copied into the step, because the caller's view may be gone by the time the drain
  // runs. The cost grows with the text, so long texts count for more against the queue limit.
  return Enqueue([text = std::string(text)](ProtocolWriter& w) { return record_sends::SendRoleName(w, text); },
                 ChannelStep{}, TextCost(text.size()));
}
bool ProtocolSession::SendGreeting(uint16_t code, std::string_view text) {
  (void)Msg40Record(0, 0, code, text);
  return Enqueue(
      [code, text = std::string(text)](ProtocolWriter& w) { return record_sends::SendGreeting(w, code, text); },
      ChannelStep{}, TextCost(text.size()));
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
  return Enqueue(
      [channel, value, value16, text = std::string(text)](ProtocolWriter& w) {
        return record_sends::SendChannelText(w, channel, value, value16, text);
      },
      ChannelStep{}, TextCost(text.size()));
}
bool ProtocolSession::SendIdText(std::string_view text, const Guid& id) {
  (void)Ctl02Record(text, id);
  return Enqueue([text = std::string(text), id](ProtocolWriter& w) { return record_sends::SendIdText(w, text, id); },
                 ChannelStep{}, TextCost(text.size()));
}
bool ProtocolSession::SendValueList(uint16_t first, uint16_t second, std::span<const uint16_t> values) {
  (void)Ctl45Record(first, second, values);
  // The values are copied into a vector, since a span does not keep the caller's array alive until
  // the step runs.
  return Enqueue([first, second, values = std::vector<uint16_t>(values.begin(), values.end())](
                     ProtocolWriter& w) { return record_sends::SendValueList(w, first, second, values); },
                 ChannelStep{}, TextCost(values.size()));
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
  return Enqueue([text = std::string(text)](ProtocolWriter& w) { return record_sends::SendValueText(w, text); },
                 ChannelStep{}, TextCost(text.size()));
}

// ---- Channels ----

std::shared_ptr<PrimaryChannelHandler> ProtocolSession::GetActiveChannel(uint8_t channelId) {
  // One incoming channel at a time: while channel 2 is current, a record for 2 gets the same
  // handler, and a record for 3 is a format error until channel 2 has ended or been released.
  if (currentChannel_) {
    const uint8_t current = currentChannel_->ChannelId();
    if (current == channelId) return currentChannel_;
    throw MessageFormatException("channel " + std::to_string(channelId) + " while channel " +
                                 std::to_string(current) + " is current");
  }
  auto entry = channels_.find(channelId);
  if (entry == channels_.end()) throw MessageFormatException("no channel " + std::to_string(channelId));
  currentChannel_ = entry->second;
  // A separate pointer, because CreateIncoming may lead to ReleaseCurrentChannel, which clears
  // currentChannel_ inline on the strand; the handler must live on and still be returned.
  // CreateIncoming runs only when a channel becomes current, not for each record.
  const auto selected = currentChannel_;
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

// The select and end records carry the channel in their value, whereas the value and open records
// carry it in the subtype.
void ProtocolSession::HandleChannelSelect(const LeadRecord& record) {
  GetActiveChannel(record.Value())->SelectChannel(record);
}

void ProtocolSession::HandleChannelEnd(const LeadRecord& record) {
  log_.Trace(kProtocol, "channel end: channel {0}", record.Value());
  auto channel = GetActiveChannel(record.Value());
  // The channel is still current while it handles its end and is cleared only afterwards, which
  // lets the next record make another channel current.
  channel->DataEnded(record);
  currentChannel_.reset();
}

void ProtocolSession::HandleSecurityRecord(const MsgRecord& record) {
  log_.Trace(kProtocol, "security record: type {0:X2}, subtype {1}", record.Code(), record.Subtype());
  // The local copy keeps the authenticator alive during the call, even if the member is replaced
  // meanwhile. A security record with none active is treated as a format error, not ignored.
  const auto authenticator = activeAuthenticator_;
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
    std::lock_guard lock(propertiesMutex_);
    peerTextA_ = text;
  }
  // Set after the text has been stored, so whoever sees the flag also finds the name.
  flags_.peerName = true;
}

void ProtocolSession::HandleEvent19Flag(const Ctl07Record& record) {
  log_.Trace(kProtocol, "flag 19: {0}", record.Value());
  {
    std::lock_guard lock(propertiesMutex_);
    // The property keeps only zero or non-zero, while Event19 passes on the value as received.
    peerFlag_ = record.Value() != 0;
  }
  // The event is built now and carried by value, because it is raised later on the other strand,
  // when the record may be gone. The other Handle methods that publish do the same.
  Publish([event = UInt16Record(record.Value())](ProtocolSession& self) { self.Event19.Raise(self, event); });
}

// Unlike flag 19, this value is not kept as a property; subscribers to Event20 are its only
// readers.
void ProtocolSession::HandleEvent20Flag(const Ctl07Record& record) {
  log_.Trace(kProtocol, "flag 20: {0}", record.Value());
  Publish([event = UInt16Record(record.Value())](ProtocolSession& self) { self.Event20.Raise(self, event); });
}

void ProtocolSession::HandleEvent03Text(const ControlTextRecord& record) {
  const std::string text = record.Text();
  log_.Trace(kProtocol, "text 03: {0}", text);
  Publish([event = ReferenceRecord3(std::any(text))](ProtocolSession& self) { self.Event03.Raise(self, event); });
}

void ProtocolSession::HandleEvent13() {
  log_.Trace(kProtocol, "event 13");
  Publish([event = MarkerRecord2{}](ProtocolSession& self) { self.Event13.Raise(self, event); });
}

void ProtocolSession::HandleEvent25Record(const Ctl10Record& record) {
  const std::string text = record.Text();
  log_.Trace(kProtocol, "record 25: flag {0}, {1}, {2}, {3}, {4}", record.Flag(), record.Value(),
             record.Value16(), record.Value64(), text);
  Publish([event = CountedItem(record.Value(), record.ByteA(), record.ByteB(),
                                   static_cast<int64_t>(record.Value64()), std::any(text))](ProtocolSession& self) { self.Event25.Raise(self, event); });
}

void ProtocolSession::HandleEvent26Record(const CtlValue64Record& record) {
  log_.Trace(kProtocol, "record 26: {0}", record.Value());
  // The event carries a signed number, so a value of 2^63 or more shows up as negative: 2^64 - 1
  // becomes -1.
  Publish([event = Int64Record(static_cast<int64_t>(record.Value()))](ProtocolSession& self) { self.Event26.Raise(self, event); });
}

void ProtocolSession::HandlePeerNumber(const CtlValue64Record& record) {
  log_.Trace(kProtocol, "peer number: {0}", record.Value());
  // Number and flag change under one lock. An earlier GUID stays stored and is only marked as not
  // the latest form.
  std::lock_guard lock(propertiesMutex_);
  peerNumber_ = record.Value();
  peerIdIsGuid_ = false;
}

void ProtocolSession::HandlePeerGuid(const Ctl4DRecord& record) {
  log_.Trace(kProtocol, "peer GUID: {0}", FormatGuid(record.Id()));
  std::lock_guard lock(propertiesMutex_);
  peerGuid_ = record.Id();
  peerIdIsGuid_ = true;
}

void ProtocolSession::HandleEvent04Value(const CtlValue32Record& record) {
  log_.Trace(kProtocol, "value 04: {0}", record.SignedValue());
  Publish([event = Int32Record1(record.SignedValue())](ProtocolSession& self) { self.Event04.Raise(self, event); });
}

// Leaves a trace and nothing more: such a record neither raises an event nor ends the session.
void ProtocolSession::HandleUnexpected() {
  log_.Trace(kRecordLead, "unexpected record");
}

void ProtocolSession::HandleEvent06Value(const CtlValue32Record& record) {
  log_.Trace(kProtocol, "peer reason: {0:X8}", record.SignedValue());
  // Does not close anything. The value is remembered for RaiseDisconnected, where a non-zero peer
  // reason wins over the other causes.
  peerReason_ = record.SignedValue();
  Publish([event = Int32Record2(record.SignedValue())](ProtocolSession& self) { self.Event06.Raise(self, event); });
}

void ProtocolSession::HandleEvent12Values(const Ctl45Record& record) {
  Publish([event = Event12Record(record.A(), record.B(), std::any(record.Values()))](ProtocolSession& self) { self.Event12.Raise(self, event); });
}

void ProtocolSession::HandleEvent14Data(const Ctl49Record& record) {
  // Joins two values into one, A in the low byte and B above it: A = 0x34 and B = 0x12 give
  // 0x1234, which is 4660.
  const int32_t selector = record.A() | (record.B() << 8);
  log_.Trace(kProtocol, "record 14: {0}, selector {1}", record.Stamp(), selector);
  Publish([event = Event14Record(record.Stamp(), selector)](ProtocolSession& self) { self.Event14.Raise(self, event); });
}

void ProtocolSession::HandleEvent11Value(const CtlValue32Record& record) {
  log_.Trace(kProtocol, "value 11: {0}", record.SignedValue());
  Publish([event = Int32Record4(record.SignedValue())](ProtocolSession& self) { self.Event11.Raise(self, event); });
}

void ProtocolSession::HandleEvent07Values(const Ctl4CRecord& record) {
  Publish([event = Int32Pair1(static_cast<int32_t>(record.First()), static_cast<int32_t>(record.Second()))](ProtocolSession& self) { self.Event07.Raise(self, event); });
}

void ProtocolSession::HandleEvent09Record(const Ctl80Record& record, const std::vector<TaggedBlock>& items) {
  log_.Trace(kProtocol, "block list 09: {0} items", static_cast<int64_t>(items.size()));
  // Record and items are both copied into the lambda, since it runs after this call has returned.
  Publish([record, items](ProtocolSession& self) { self.Event09.Raise(self, record, items); });
}

void ProtocolSession::HandleEvent10Record(const Ctl81Record& record, const std::vector<TaggedBlock>& items) {
  log_.Trace(kProtocol, "block list 10: {0} items", static_cast<int64_t>(items.size()));
  Publish([record, items](ProtocolSession& self) { self.Event10.Raise(self, record, items); });
}

namespace {
// Two builders feed the same event type: this one identifies the subject by a 64-bit number and
// two ids, GuidForm by three ids. Subscribers to Event22 and Event23 can therefore meet either
// form.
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

// The digit in the handler's name picks the event and the letter picks the form: A1 and B1 raise
// Event22, A2 and B2 raise Event23, with the A records in number form and the B records in GUID
// form.
void ProtocolSession::HandleWideRecordA1(const Ctl82Info& info) {
  log_.Trace(kProtocol, "wide record A1: {0}", info.Value64);
  Publish([event = NumberForm(info)](ProtocolSession& self) { self.Event22.Raise(self, event); });
}
void ProtocolSession::HandleWideRecordA2(const Ctl82Info& info) {
  log_.Trace(kProtocol, "wide record A2: {0}", info.Value64);
  const Event22Record form = NumberForm(info);
  Publish([form](ProtocolSession& self) { self.Event23.Raise(self, static_cast<const Event23Record&>(form)); });
}
void ProtocolSession::HandleWideRecordB1(const Ctl84Info& info) {
  log_.Trace(kProtocol, "wide record B1: {0}", FormatGuid(info.FirstId));
  Publish([event = GuidForm(info)](ProtocolSession& self) { self.Event22.Raise(self, event); });
}
void ProtocolSession::HandleWideRecordB2(const Ctl84Info& info) {
  log_.Trace(kProtocol, "wide record B2: {0}", FormatGuid(info.FirstId));
  const Event22Record form = GuidForm(info);
  Publish([form](ProtocolSession& self) { self.Event23.Raise(self, static_cast<const Event23Record&>(form)); });
}

void ProtocolSession::HandleMsg40(const Msg40Record& record) {
  const std::string text = record.Text();
  log_.Trace(kProtocol, "record 18: {0}, {1}, {2}", record.Value32(), record.Value16(), text);
  Publish([event = Event18Record(static_cast<int32_t>(record.Value32()), record.Value16(), std::any(text),
                                 record.Subtype())](ProtocolSession& self) { self.Event18.Raise(self, event); });
}

void ProtocolSession::HandleMsg42Short(const Msg42ShortRecord& record) {
  log_.Trace(kProtocol, "count: {0}", record.Value());
  Publish([event = Int32Record7(record.Value())](ProtocolSession& self) { self.Event28.Raise(self, event); });
}

void ProtocolSession::HandleMsg42Long(const Msg42Record& record) {
  log_.Trace(kProtocol, "pair: {0}, {1}", record.First(), record.Second());
  Publish([event = Int32Pair2(record.First(), record.Second())](ProtocolSession& self) { self.Event29.Raise(self, event); });
}

void ProtocolSession::HandleEvent24Record(const Msg80Record& record) {
  log_.Trace(kProtocol, "record 24: {0}, {1}, {2}, {3}", record.Value16(), record.A(), record.B(),
             record.C());
  Publish([event = Event24Record(record.Value16(), record.A(), record.B(), record.C())](ProtocolSession& self) { self.Event24.Raise(self, event); });
}

void ProtocolSession::HandleEvent30Record(uint8_t subtype, const Msg81Record& record) {
  const auto payload = record.Payload();
  log_.Trace(kProtocol, "record 30: subtype {0}, {1} bytes", subtype, static_cast<int64_t>(payload.size()));
  // An empty payload must not be indexed, so its first byte is given as 0. A payload that really
  // starts with 0 looks the same in that field; the payload's length tells the two apart.
  Publish([event = Event30Record(subtype, payload.empty() ? uint8_t{0} : payload[0], payload)](ProtocolSession& self) { self.Event30.Raise(self, event); });
}

void ProtocolSession::HandleEvent27Record(const Msg87Record& record) {
  log_.Trace(kProtocol, "record 27: {0} {1}", record.RawFlagA(), record.RawFlagB());
  Publish([event = Event27Record(record.FlagA(), record.FlagB(), static_cast<int32_t>(record.Value(0)),
                              static_cast<int32_t>(record.Value(1)), static_cast<int32_t>(record.Value(2)),
                              static_cast<int32_t>(record.Value(3)), static_cast<int32_t>(record.Value(4)),
                              static_cast<int32_t>(record.Value(5)))](ProtocolSession& self) { self.Event27.Raise(self, event); });
}

// This record and the three below it are accepted and traced without any effect, so receiving one
// does not disturb the session.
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
  Publish([event = Event17Record(static_cast<int64_t>(record.Value()))](ProtocolSession& self) { self.Event17.Raise(self, event); });
}

void ProtocolSession::HandleEvent17Object(const MsgA1Record& record) {
  log_.Trace(kProtocol, "record 17: {0}", FormatGuid(record.Id()));
  // Event17 comes in two forms, a number from HandleEvent17Value and a Guid from here, so its
  // subscribers have to handle both.
  Publish([event = Event17Record(record.Id())](ProtocolSession& self) { self.Event17.Raise(self, event); });
}

void ProtocolSession::HandleEvent16Value(const LeadRecord& record) {
  log_.Trace(kProtocol, "value 16: {0}", record.Value());
  Publish([event = Int32Record6(record.Value())](ProtocolSession& self) { self.Event16.Raise(self, event); });
}

void ProtocolSession::HandleEvent15Value(const LeadFERecord& record) {
  log_.Trace(kProtocol, "value 15: {0}", record.Value());
  Publish([event = Int32Record5(static_cast<int32_t>(record.Value()))](ProtocolSession& self) { self.Event15.Raise(self, event); });
}

}  // namespace tarvex::netclient
