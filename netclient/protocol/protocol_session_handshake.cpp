// The handshake of the protocol session: version records, the two hellos, the readiness check, the start of
// authenticators and the TLS upgrade of the connecting side. Everything here runs on the session's strand,
// except the two start members, which hand their work to it.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_limits.h"
#include "foundation/common/task_pool.h"
#include "foundation/common/timeout_exception.h"
#include "foundation/errors/cause_code.h"
#include "foundation/logging/log_level.h"
#include "netclient/common/keyed_action_table.h"
#include "netclient/errors/connection_exception.h"
#include "netclient/errors/handshake_exception.h"
#include "netclient/errors/message_format_exception.h"
#include "netclient/errors/net_client_strings.h"
#include "netclient/protocol/protocol_session.h"
#include "netclient/protocol/record_pairing.h"
#include "transport/tls/session_summary_formatter.h"

namespace tarvex::netclient {
namespace {

constexpr auto kTransport = foundation::log_category::kTransport;
constexpr auto kProtocol = foundation::log_category::kProtocol;

}  // namespace

// ---- Start of the two roles ----

foundation::SharedTask<void> ProtocolSession::Connect(std::shared_ptr<transport::Transport> transport,
                                                      transport::TransportKind kind, std::string endpoint,
                                                      int32_t port, transport::ConnectOptions state) {
  if (!transport) throw std::invalid_argument("A transport is required.");
  if (endpoint.empty()) throw std::invalid_argument("An endpoint is required.");
  {
    std::lock_guard lock(propertiesMutex_);
    if (connectionId_ == Guid{}) throw std::invalid_argument("The connection GUID must not be empty.");
    if (localName_.empty()) throw std::invalid_argument("The local name must not be empty.");
    if (helloItemC_.empty()) throw std::invalid_argument("Hello item C must not be empty.");
  }
  if (port == 0) port = DefaultPort(kind);
  ClaimSingleUse();
  log_.Trace(kTransport, "connect: transport {0}, kind {1}, {2}:{3}",
             static_cast<const void*>(transport.get()), kind, endpoint, port);
  {
    std::lock_guard lock(propertiesMutex_);
    transport_ = std::move(transport);
  }
  // Written before the strand first runs the session, and read only there afterwards.
  endpoint_ = endpoint;
  port_ = port;
  kind_ = kind;
  certificateOptions_ = state.Certificate;
  return foundation::SpawnShared(strand_, [self = shared_from_this(), kind, endpoint = std::move(endpoint), port,
                                           state = std::move(state)]() mutable {
    return self->ConnectOperationAsync(kind, std::move(endpoint), port, std::move(state));
  });
}

foundation::SharedTask<void> ProtocolSession::Attach(std::shared_ptr<transport::Transport> transport) {
  if (!transport) throw std::invalid_argument("A transport is required.");
  ClaimSingleUse();
  log_.Trace(kTransport, "attach: transport {0}", static_cast<const void*>(transport.get()));
  {
    std::lock_guard lock(propertiesMutex_);
    transport_ = transport;
  }
  return foundation::SpawnShared(strand_, [self = shared_from_this(), transport]() -> asio::awaitable<void> {
    self->CreateWriter(transport);
    co_await self->RunReceiveLoopAsync();
  });
}

void ProtocolSession::ClaimSingleUse() {
  if (started_.exchange(true)) throw std::logic_error("A protocol session connects or attaches once.");
}

void ProtocolSession::CreateWriter(const std::shared_ptr<transport::Transport>& transport) {
  writer_ = std::make_shared<ProtocolWriter>(transport->Stream(), static_cast<uint8_t>(mode_ + 1),
                                             transport->AutoFlush());
  if (auto* tap = Stream()) writer_->AttachStream(tap);
  writerReady_ = true;
  for (const auto& [id, channel] : channels_) channel->SetHost(*this);
}

// ---- Version records ----

void ProtocolSession::RefuseSecondVersion() {
  // Either version record (0x01 or 0x40) comes once: a repeat would re-run the negotiation, and answering
  // each one with a whole hello lets a peer that never reads grow our send queue without limit.
  if (flags_.peerVersion || flags_.serverVersion) {
    log_.Error(kProtocol, "a second version record");
    throw MessageFormatException("a second version record");
  }
}

void ProtocolSession::HandleServerVersion(const Ctl40Record& record) {
  const uint16_t version = record.Value();
  log_.Trace(kProtocol, "server version {0}", version);
  RefuseSecondVersion();
  if (version < kMinimumVersion) {
    log_.Error(kProtocol, "server version {0} refused", version);
    throw MessageFormatException();
  }
  const bool upgrade = version >= kUpgradeVersion && mode_ == 0 && SupportsUpgrade();
  {
    std::lock_guard lock(propertiesMutex_);
    version_ = version;
  }
  if (upgrade) upgradeRequestRead_ = readCount_;
  flags_.serverVersion = true;
  if (upgrade) {
    flags_.upgradePending = true;
    log_.Trace(kProtocol, "version {0}: asking for the stream upgrade", version);
    EnqueueUpgradeRequest();
    return;
  }
  CheckReady();
  if (version <= kAnsweringVersionCap && mode_ == 0 && Stream() != nullptr) {
    Enqueue([](ProtocolWriter& writer) { return writer.StartPassThroughAsync(); });
  }
}

void ProtocolSession::HandlePeerVersion(const Ctl01Record& record) {
  const uint16_t version = record.A();
  log_.Trace(kProtocol, "peer version {0}, {1}, {2}", version, record.B(), record.Text());
  RefuseSecondVersion();
  flags_.peerVersion = true;
  if (version < kMinimumVersion) {
    log_.Error(kProtocol, "peer version {0} refused", version);
    throw MessageFormatException();
  }
  const uint16_t negotiated = std::min<uint16_t>(version, kAnsweringVersionCap);
  {
    std::lock_guard lock(propertiesMutex_);
    version_ = negotiated;
  }
  log_.Trace(kProtocol, "negotiated version {0}", negotiated);
  if (mode_ != 0) AnswerHello();
  if (!(flags_.upgradePending && !flags_.upgradeDone)) CheckReady();
}

// ---- Hellos ----

void ProtocolSession::SendHello() {
  std::string versionText, localName, secondText, itemC;
  std::optional<std::string> itemA, itemB;
  Guid connectionId, sessionGuid;
  {
    std::lock_guard lock(propertiesMutex_);
    versionText = versionText_;
    localName = localName_;
    secondText = secondLocalText_;
    itemA = helloItemA_;
    itemB = helloItemB_;
    itemC = helloItemC_;
    connectionId = connectionId_;
    sessionGuid = sessionGuid_;
  }
  if (versionText.empty()) {
    log_.Error(kProtocol, "no version text: the hello cannot be sent");
    throw MessageFormatException("no version text");
  }
  // Built here, so that a text that does not fit fails the hello before any of it is queued.
  if (!writer_) throw ConnectionException(foundation::CauseCode::kConnectionLost, "");
  std::vector<std::vector<uint8_t>> records;
  records.push_back(writer_->VersionRecordBytes(versionText));
  records.push_back(Ctl46Record(HelloRecords::kCodePage).ToBytes());
  if (itemB && !itemB->empty()) records.push_back(Ctl0ARecord(*itemB).ToBytes());
  records.push_back(Ctl09Record(itemC).ToBytes());
  records.push_back(Ctl12Record(localName, connectionId, sessionGuid, secondText).ToBytes());
  if (itemA && !itemA->empty()) records.push_back(Ctl0CRecord(*itemA).ToBytes());

  // One gathered write: the hello leaves in one segment instead of waiting on the peer's delayed ACK.
  Enqueue([records = std::move(records)](ProtocolWriter& w) { return w.WriteRecordsAsync(records); });
  log_.Trace(kProtocol, "hello sent: {0}", localName);
  flags_.helloSent = true;
  CheckReady();
}

void ProtocolSession::AnswerHello() {
  log_.Trace(kProtocol, "answering the hello");
  std::string localName;
  Guid connectionId, sessionGuid;
  uint16_t version;
  TapStream* tap;
  {
    std::lock_guard lock(propertiesMutex_);
    localName = localName_;
    connectionId = connectionId_;
    sessionGuid = sessionGuid_;
    version = version_;
    tap = tap_;
  }
  // One gathered write, as for the connecting hello.
  std::vector<std::vector<uint8_t>> records;
  records.push_back(Ctl46Record(HelloRecords::kCodePage).ToBytes());
  records.push_back(Ctl12Record(localName, connectionId, sessionGuid, std::nullopt).ToBytes());
  records.push_back(Ctl40Record(version).ToBytes());
  Enqueue([records = std::move(records)](ProtocolWriter& w) { return w.WriteRecordsAsync(records); });
  if (version < kUpgradeVersion && tap != nullptr) {
    Enqueue([](ProtocolWriter& writer) { return writer.StartPassThroughAsync(); });
  }
  flags_.helloSent = true;
  CheckReady();
}

// ---- Peer records ----

void ProtocolSession::HandlePeerCodePage(const CtlValue32Record& record) {
  log_.Trace(kProtocol, "peer code page {0}", record.Value());
  {
    std::lock_guard lock(propertiesMutex_);
    peerCodePage_ = record.Value();
  }
  flags_.codePage = true;
  CheckReady();
}

void ProtocolSession::HandlePeerIdentity(const Ctl12Record& record) {
  const std::string textA = record.Text();
  const std::string textB = record.SecondText();
  log_.Trace(kProtocol, "peer identity: {0} {1} {2} {3}", FormatGuid(record.FirstId()),
             FormatGuid(record.SecondId()), textA, textB);
  {
    std::lock_guard lock(propertiesMutex_);
    peerIdA_ = record.FirstId();
    peerIdB_ = record.SecondId();
    peerTextA_ = textA;
    peerTextB_ = textB;
  }
  flags_.peerIdentity = true;
  CheckReady();
}

void ProtocolSession::HandleEvent02Text(const ControlTextRecord& record) {
  const std::string text = record.Text();
  log_.Trace(kProtocol, "text 02: {0}", text);
  Publish([event = ReferenceRecord2(std::any(text))](ProtocolSession& self) { self.Event02.Raise(self, event); });
  flags_.peerText = true;
  CheckReady();
}

// ---- Readiness ----

void ProtocolSession::CheckReady() {
  if (flags_.ready) return;
  if (flags_.upgradePending && !flags_.upgradeDone) return;
  const auto& f = flags_;
  bool ready = false;
  if (mode_ != 0 && f.peerVersion && f.codePage && f.peerText && f.peerIdentity && f.helloSent) {
    ready = true;
  } else if (mode_ == 0 && f.serverVersion && f.codePage && f.peerIdentity && f.helloSent) {
    ready = true;
  } else if (kind_ == transport::transport_kind::kDirect && f.serverVersion) {
    ready = true;
  }
  if (!ready) return;
  flags_.ready = true;
  log_.Trace(kProtocol, "ready, mode {0}", mode_);

  std::optional<std::string> summary;
  auto transport = Transport();
  std::shared_ptr<transport::ServerRoleTlsTransport> security;
  std::string textA, textB;
  Guid idA, idB;
  uint16_t version;
  {
    std::lock_guard lock(propertiesMutex_);
    if (upgradedStream_) security = securityContext_;
    textA = peerTextA_;
    textB = peerTextB_;
    idA = peerIdA_;
    idB = peerIdB_;
    version = version_;
  }
  if (transport) summary = transport->Description();
  if (!summary && security) summary = security->Description();
  if (!summary) summary = transport::SessionSummaryFormatter::kFallbackText;
  std::any resultA, resultB;
  if (connectResultA_) resultA = *connectResultA_;
  if (connectResultB_) resultB = *connectResultB_;
  Publish([event = Event21Record(idA, idB, std::any(textA), std::any(textB), version, resultA, resultB,
                                 std::any(*summary))](ProtocolSession& self) { self.Event21.Raise(self, event); });
  Publish([](ProtocolSession& self) { self.Event01.Raise(self, MarkerRecord1{}); });

  flags_.readyRaised = true;
  if (startPending_) CompleteHandshake(pendingId_, pendingValue_);
}

// ---- Authenticators ----

void ProtocolSession::HandleSecurityStart(const MsgValue16Record& record) {
  const uint8_t id = record.Subtype();
  log_.Trace(kProtocol, "security start: authenticator {0}, value {1}", id, record.Value());
  startPending_ = true;
  pendingId_ = id;
  pendingValue_ = record.Value();
  if (flags_.readyRaised) {
    CompleteHandshake(id, pendingValue_);
  } else {
    log_.Trace(kProtocol, "authenticator {0} starts once the session is ready", id);
  }
}

void ProtocolSession::CompleteHandshake(uint8_t authenticatorId, int32_t value) {
  auto entry = authenticators_.find(authenticatorId);
  if (entry == authenticators_.end()) {
    log_.Error(kProtocol, "no authenticator {0}", authenticatorId);
    throw HandshakeException("No authenticator is registered under id " + std::to_string(authenticatorId) +
                             ".");
  }
  const auto handler = entry->second;
  const bool alreadyActive = activeAuthenticator_ == handler;
  if (!alreadyActive) activeAuthenticator_ = handler;
  // The authenticator's own members may block or wait on its peer: they run on the task pool, in the order
  // the starts came, never inline on the receive loop.
  authenticatorStarts_.push_back({handler, value, !alreadyActive});
  log_.Trace(kProtocol, "starting authenticator {0}: {1} {2}", authenticatorId, handler->TypeName(),
             static_cast<const void*>(handler.get()));
  if (startingAuthenticators_) return;
  startingAuthenticators_ = true;
  asio::co_spawn(strand_, [self = shared_from_this()] { return self->RunAuthenticatorStartsAsync(); },
                 asio::detached);
}

namespace {

// An authenticator's Start and OpenOutgoing, on the task pool; null when it has nothing to open (or the
// session ended while Start ran).
asio::awaitable<std::shared_ptr<foundation::ByteStream>> StartOnPoolAsync(
    std::shared_ptr<SecondaryChannelHandler> handler, RecordSender& sender, int32_t value, bool opens,
    std::function<bool()> ended) {
  // co_spawn begins inline on a pool thread, which may be the receive loop's: leave it first.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  handler->Start(sender, value);
  if (!opens || ended()) co_return nullptr;
  auto stream = handler->OpenOutgoing();
  if (!stream) throw HandshakeException("The authenticator gave no stream to send.");
  co_return stream;
}

}  // namespace

asio::awaitable<void> ProtocolSession::RunAuthenticatorStartsAsync() {
  const auto keepAlive = shared_from_this();
  while (!authenticatorStarts_.empty()) {
    AuthenticatorStart next = std::move(authenticatorStarts_.front());
    authenticatorStarts_.pop_front();
    if (Ended()) continue;
    try {
      // After the events published before it (the ready event above all): a start held for readiness
      // follows Event01, as it did on the wire.
      co_await EventsRaisedAsync();
      auto start = StartOnPoolAsync(next.handler, *this, next.value, next.opens, [this] { return Ended(); });
      auto stream =
          co_await asio::co_spawn(foundation::TaskPool::Executor(), std::move(start), asio::use_awaitable);
      // Start may have taken long: a session that ended meanwhile opens nothing.
      if (!stream || Ended()) continue;
      // One pump at a time: a later authenticator's bytes wait until the earlier pump has ended, so that two
      // pumps never interleave chunks under one current channel.
      auto previous = std::exchange(lastPump_, std::nullopt);
      lastPump_ = foundation::SpawnShared(
          foundation::TaskPool::Executor(),
          [self = shared_from_this(), handler = next.handler, stream, previous = std::move(previous)] {
            return self->PumpAsync(handler, stream, previous);
          });
    } catch (...) {
      ReportFailure(std::current_exception());
      EndTransport(true);
    }
  }
  startingAuthenticators_ = false;
}

// ---- The upgrade ----

asio::awaitable<void> ProtocolSession::HandleCtl14Async() {
  log_.Trace(kProtocol, "upgrade answer 14");
  co_await ResumeHandshakeAsync();
}

asio::awaitable<void> ProtocolSession::HandleCtl4EAsync() {
  log_.Trace(kProtocol, "upgrade answer 4E");
  co_await FlushAndResumeAsync();
}

bool ProtocolSession::ExpectingUpgradeAnswer() const {
  return flags_.upgradePending && !flags_.upgradeDone && !upgradeComplete_;
}

void ProtocolSession::CheckUpgradeAnswerAllowed(const char* step) {
  // The peer cannot answer a request it has not yet received: an answer in the very read that asked for the
  // upgrade was sent before the request.
  const bool laterRead = readCount_ > upgradeRequestRead_;
  if (plainBytesAfter_ > 0) {
    log_.Error(kProtocol, "{0}: {1} plain bytes follow the upgrade answer", step,
               static_cast<int64_t>(plainBytesAfter_));
    throw MessageFormatException("bytes after the upgrade answer");
  }
  if (!ExpectingUpgradeAnswer() || !laterRead) {
    log_.Error(kProtocol, "{0}: no upgrade is pending", step);
    throw MessageFormatException();
  }
}

asio::awaitable<void> ProtocolSession::ResumeHandshakeAsync() {
  CheckUpgradeAnswerAllowed("resume handshake");
  co_await ContinueHandshakeAsync();
}

asio::awaitable<void> ProtocolSession::FlushAndResumeAsync() {
  CheckUpgradeAnswerAllowed("flush and resume handshake");
  // The queue holds behind the upgrade request, so the writer is flushed directly (under its write lock).
  co_await writer_->FlushAsync();
  co_await ContinueHandshakeAsync();
}

asio::awaitable<void> ProtocolSession::ContinueHandshakeAsync() {
  co_await SecureAsync();
}

asio::awaitable<void> ProtocolSession::SecureAsync() {
  if (SecuringRefused()) {
    throw NetClientException("The answering side of a session does not secure its stream.", true);
  }
  // Whatever was queued before the request (the hello) must be on the plain stream before TLS starts; the
  // queue holds behind the request, so nothing else reaches the plain stream meanwhile.
  const auto writer = writer_;
  co_await writer->FlushAsync();

  const KeyedActionTable* table;
  std::shared_ptr<transport::Transport> transport;
  transport::ServerRoleOptions options;
  {
    std::lock_guard lock(propertiesMutex_);
    table = table_ ? table_ : &KeyedActionTable::Instance();
    transport = transport_;
  }
  options.TargetHost = endpoint_;
  options.Certificate = certificateOptions_;
  auto security = table->CreateTlsServer();
  {
    std::lock_guard lock(propertiesMutex_);
    securityContext_ = security;
  }
  if (!security) {
    log_.Error(kProtocol, "no TLS server-role transport is registered");
    throw NetClientException("No transport is registered to secure the stream.", true);
  }
  if (!transport) throw NetClientException("The session has no transport to secure.", true);

  log_.Trace(kProtocol, "securing the stream for {0}", options.TargetHost);
  const bool pause = transport->Mode() == 1;
  if (pause) transport->SetPaused(true);
  std::shared_ptr<foundation::ByteStream> upgraded;
  try {
    const std::chrono::milliseconds limit(upgradeLimitMs_.load());
    auto handshake = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                             security->AuthenticateAsync(transport->Stream(), options));
    const bool finished = co_await foundation::CompletesWithin(handshake, limit).ResultAsync();
    if (!finished) {
      // A peer that answered the request and then stays silent: closing the transport ends the handshake's
      // read, which must end before the stream it reads may go.
      log_.Warning(kProtocol, "the TLS upgrade did not finish within {0} ms", static_cast<int64_t>(limit.count()));
      transport->Close(true);
      co_await handshake.WaitAsync();
      throw foundation::TimeoutException("The TLS upgrade did not finish within " + std::to_string(limit.count()) +
                                         " ms.");
    }
    upgraded = co_await handshake.ResultAsync();
  } catch (...) {
    if (pause) transport->SetPaused(false);
    throw;
  }
  if (pause) transport->SetPaused(false);
  if (!upgraded) throw NetClientException("Securing the stream gave no stream.", true);

  upgradedStream_ = upgraded;
  secured_ = true;
  // The writer moves to the secured stream inside the upgrade, under its write lock; only then may the
  // records that waited in the queue leave.
  auto rebind = writer->RebindAsync(upgraded, 0, transport->AutoFlush());
  co_await std::move(rebind);
  ReleaseUpgradeHold();
  upgradeComplete_ = true;
  transport->InstallValue(0);
  log_.Trace(kProtocol, "stream secured");
}

}  // namespace tarvex::netclient
