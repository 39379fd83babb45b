// The handshake of the protocol session: version records, the two hellos, the readiness check, the start of
// authenticators and the TLS upgrade of the connecting side.
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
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
    std::lock_guard lock(sync_);
    if (connectionId_ == Guid{}) throw std::invalid_argument("The connection GUID must not be empty.");
    if (localName_.empty()) throw std::invalid_argument("The local name must not be empty.");
    if (helloItemC_.empty()) throw std::invalid_argument("Hello item C must not be empty.");
  }
  if (port == 0) port = DefaultPort(kind);
  ClaimSingleUse();
  log_.Trace(kTransport, "connect: transport {0}, kind {1}, {2}:{3}",
             static_cast<const void*>(transport.get()), kind, endpoint, port);
  {
    std::lock_guard lock(sync_);
    transport_ = std::move(transport);
    endpoint_ = endpoint;
    port_ = port;
    kind_ = kind;
    certificateOptions_ = state.Certificate;
  }
  ResetHandshakeState();
  disconnectRaised_ = false;
  return foundation::SpawnShared(
      foundation::TaskPool::Executor(), [self = shared_from_this(), kind, endpoint = std::move(endpoint),
                                         port, state = std::move(state)]() mutable {
        return self->ConnectOperationAsync(kind, std::move(endpoint), port, std::move(state));
      });
}

foundation::SharedTask<void> ProtocolSession::Attach(std::shared_ptr<transport::Transport> transport) {
  if (!transport) throw std::invalid_argument("A transport is required.");
  ClaimSingleUse();
  log_.Trace(kTransport, "attach: transport {0}", static_cast<const void*>(transport.get()));
  ResetHandshakeState();
  disconnectRaised_ = false;
  {
    std::lock_guard lock(sync_);
    transport_ = transport;
  }
  CreateWriter(transport);
  return foundation::SpawnShared(foundation::TaskPool::Executor(),
                                 [self = shared_from_this()] { return self->RunReceiveLoopAsync(); });
}

void ProtocolSession::ClaimSingleUse() {
  if (started_.exchange(true)) throw std::logic_error("A protocol session connects or attaches once.");
}

void ProtocolSession::CreateWriter(const std::shared_ptr<transport::Transport>& transport) {
  auto writer = std::make_shared<ProtocolWriter>(transport->Stream(), static_cast<uint8_t>(mode_ + 1),
                                                 transport->AutoFlush());
  std::vector<std::shared_ptr<PrimaryChannelHandler>> channels;
  TapStream* tap;
  {
    std::lock_guard lock(sync_);
    writer_ = writer;
    tap = tap_;
    for (const auto& [id, channel] : channels_) channels.push_back(channel);
  }
  if (tap) writer->AttachStream(tap);
  for (const auto& channel : channels) channel->SetHost(*this);
}

// ---- Version records ----

void ProtocolSession::RefuseSecondVersion() {
  // Either version record (0x01 or 0x40) comes once: a repeat would re-run the negotiation, and answering
  // each one with a whole hello lets a peer that never reads grow our send queue without limit.
  std::lock_guard lock(stateMutex_);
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
    std::lock_guard lock(sync_);
    version_ = version;
    if (upgrade) upgradeRequestRead_ = readCount_;
  }
  {
    std::lock_guard lock(stateMutex_);
    flags_.serverVersion = true;
    if (upgrade) flags_.upgradePending = true;
  }
  if (upgrade) {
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
  {
    std::lock_guard lock(stateMutex_);
    flags_.peerVersion = true;
  }
  if (version < kMinimumVersion) {
    log_.Error(kProtocol, "peer version {0} refused", version);
    throw MessageFormatException();
  }
  const uint16_t negotiated = std::min<uint16_t>(version, kAnsweringVersionCap);
  {
    std::lock_guard lock(sync_);
    version_ = negotiated;
  }
  log_.Trace(kProtocol, "negotiated version {0}", negotiated);
  if (mode_ != 0) AnswerHello();
  bool upgradePending;
  {
    std::lock_guard lock(stateMutex_);
    upgradePending = flags_.upgradePending && !flags_.upgradeDone;
  }
  if (!upgradePending) CheckReady();
}

// ---- Hellos ----

void ProtocolSession::SendHello() {
  std::string versionText, localName, secondText, itemC;
  std::optional<std::string> itemA, itemB;
  Guid connectionId, sessionGuid;
  {
    std::lock_guard lock(sync_);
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
  const auto writer = Writer();
  if (!writer) throw ConnectionException(foundation::CauseCode::kConnectionLost, "");
  std::vector<std::vector<uint8_t>> records;
  records.push_back(writer->VersionRecordBytes(versionText));
  records.push_back(Ctl46Record(HelloRecords::kCodePage).ToBytes());
  if (itemB && !itemB->empty()) records.push_back(Ctl0ARecord(*itemB).ToBytes());
  records.push_back(Ctl09Record(itemC).ToBytes());
  records.push_back(Ctl12Record(localName, connectionId, sessionGuid, secondText).ToBytes());
  if (itemA && !itemA->empty()) records.push_back(Ctl0CRecord(*itemA).ToBytes());

  // One gathered write: the hello leaves in one segment instead of waiting on the peer's delayed ACK.
  Enqueue([records = std::move(records)](ProtocolWriter& w) { return w.WriteRecordsAsync(records); });
  log_.Trace(kProtocol, "hello sent: {0}", localName);
  {
    std::lock_guard lock(stateMutex_);
    flags_.helloSent = true;
  }
  CheckReady();
}

void ProtocolSession::AnswerHello() {
  log_.Trace(kProtocol, "answering the hello");
  std::string localName;
  Guid connectionId, sessionGuid;
  uint16_t version;
  TapStream* tap;
  {
    std::lock_guard lock(sync_);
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
  {
    std::lock_guard lock(stateMutex_);
    flags_.helloSent = true;
  }
  CheckReady();
}

// ---- Peer records ----

void ProtocolSession::HandlePeerCodePage(const CtlValue32Record& record) {
  log_.Trace(kProtocol, "peer code page {0}", record.Value());
  {
    std::lock_guard lock(sync_);
    peerCodePage_ = record.Value();
  }
  {
    std::lock_guard lock(stateMutex_);
    flags_.codePage = true;
  }
  CheckReady();
}

void ProtocolSession::HandlePeerIdentity(const Ctl12Record& record) {
  const std::string textA = record.Text();
  const std::string textB = record.SecondText();
  log_.Trace(kProtocol, "peer identity: {0} {1} {2} {3}", FormatGuid(record.FirstId()),
             FormatGuid(record.SecondId()), textA, textB);
  {
    std::lock_guard lock(sync_);
    peerIdA_ = record.FirstId();
    peerIdB_ = record.SecondId();
    peerTextA_ = textA;
    peerTextB_ = textB;
  }
  {
    std::lock_guard lock(stateMutex_);
    flags_.peerIdentity = true;
  }
  CheckReady();
}

void ProtocolSession::HandleEvent02Text(const ControlTextRecord& record) {
  const std::string text = record.Text();
  log_.Trace(kProtocol, "text 02: {0}", text);
  Event02.Raise(*this, ReferenceRecord2(std::any(text)));
  {
    std::lock_guard lock(stateMutex_);
    flags_.peerText = true;
  }
  CheckReady();
}

// ---- Readiness ----

void ProtocolSession::CheckReady() {
  {
    std::lock_guard lock(stateMutex_);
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
  }
  log_.Trace(kProtocol, "ready, mode {0}", mode_);

  std::optional<std::string> summary;
  auto transport = Transport();
  std::shared_ptr<transport::ServerRoleTlsTransport> security;
  {
    std::lock_guard lock(sync_);
    if (upgradedStream_) security = securityContext_;
  }
  if (transport) summary = transport->Description();
  if (!summary && security) summary = security->Description();
  if (!summary) summary = transport::SessionSummaryFormatter::kFallbackText;

  std::string textA, textB;
  Guid idA, idB;
  uint16_t version;
  std::any resultA, resultB;
  {
    std::lock_guard lock(sync_);
    textA = peerTextA_;
    textB = peerTextB_;
    idA = peerIdA_;
    idB = peerIdB_;
    version = version_;
    if (connectResultA_) resultA = *connectResultA_;
    if (connectResultB_) resultB = *connectResultB_;
  }
  Event21.Raise(*this, Event21Record(idA, idB, std::any(textA), std::any(textB), version, resultA, resultB,
                                     std::any(*summary)));
  Event01.Raise(*this, MarkerRecord1{});

  bool startPending;
  uint8_t pendingId;
  int32_t pendingValue;
  {
    std::lock_guard lock(stateMutex_);
    flags_.readyRaised = true;
    startPending = flags_.startPending;
    pendingId = flags_.pendingId;
    pendingValue = flags_.pendingValue;
  }
  if (startPending) CompleteHandshake(pendingId, pendingValue);
}

// ---- Authenticators ----

void ProtocolSession::HandleSecurityStart(const MsgValue16Record& record) {
  const uint8_t id = record.Subtype();
  log_.Trace(kProtocol, "security start: authenticator {0}, value {1}", id, record.Value());
  bool readyRaised;
  int32_t value;
  {
    std::lock_guard lock(stateMutex_);
    flags_.startPending = true;
    flags_.pendingId = id;
    flags_.pendingValue = record.Value();
    value = flags_.pendingValue;
    readyRaised = flags_.readyRaised;
  }
  if (readyRaised) {
    CompleteHandshake(id, value);
  } else {
    log_.Trace(kProtocol, "authenticator {0} starts once the session is ready", id);
  }
}

void ProtocolSession::CompleteHandshake(uint8_t authenticatorId, int32_t value) {
  std::shared_ptr<SecondaryChannelHandler> handler;
  bool alreadyActive;
  bool spawn;
  {
    std::lock_guard lock(sync_);
    auto entry = authenticators_.find(authenticatorId);
    if (entry == authenticators_.end()) {
      log_.Error(kProtocol, "no authenticator {0}", authenticatorId);
      throw HandshakeException("No authenticator is registered under id " + std::to_string(authenticatorId) +
                               ".");
    }
    handler = entry->second;
    alreadyActive = activeAuthenticator_ == handler;
    if (!alreadyActive) {
      activeAuthenticator_ = handler;
    }
    // The authenticator's own members may block or wait on its peer: they run on a task of their own, in
    // the order the starts came, never inline on the receive loop.
    authenticatorStarts_.push_back({handler, value, !alreadyActive});
    spawn = !startingAuthenticators_;
    startingAuthenticators_ = true;
  }
  log_.Trace(kProtocol, "starting authenticator {0}: {1} {2}", authenticatorId, handler->TypeName(),
             static_cast<const void*>(handler.get()));
  if (!spawn) return;
  foundation::SpawnShared(foundation::TaskPool::Executor(),
                          [self = shared_from_this()] { return self->RunAuthenticatorStartsAsync(); });
}

asio::awaitable<void> ProtocolSession::RunAuthenticatorStartsAsync() {
  // co_spawn begins inline on a pool thread, which may be the receive loop's: leave it first.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  for (;;) {
    AuthenticatorStart next;
    {
      std::lock_guard lock(sync_);
      if (authenticatorStarts_.empty()) {
        startingAuthenticators_ = false;
        co_return;
      }
      next = std::move(authenticatorStarts_.front());
      authenticatorStarts_.pop_front();
    }
    if (disconnectRaised_ || Closed()) continue;
    try {
      next.handler->Start(*this, next.value);
      // Start may have taken long: a session that ended meanwhile opens nothing.
      if (!next.opens || disconnectRaised_ || Closed()) continue;
      auto stream = next.handler->OpenOutgoing();
      if (!stream) throw HandshakeException("The authenticator gave no stream to send.");
      // One pump at a time: a later authenticator's bytes wait until the earlier pump has ended, so that two
      // pumps never interleave chunks under one current channel.
      // This runner is the only one that starts pumps, so the chain needs no lock of its own.
      auto previous = std::exchange(lastPump_, std::nullopt);
      {
        std::lock_guard lock(sync_);
        authenticatorStream_ = stream;
      }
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
  std::lock_guard lock(stateMutex_);
  return flags_.upgradePending && !flags_.upgradeDone && !flags_.upgradeComplete;
}

void ProtocolSession::CheckUpgradeAnswerAllowed(const char* step) {
  bool laterRead;
  {
    std::lock_guard lock(sync_);
    // The peer cannot answer a request it has not yet received: an answer in the very read that asked for the
    // upgrade was sent before the request.
    laterRead = readCount_ > upgradeRequestRead_;
    if (plainBytesAfter_ > 0) {
      log_.Error(kProtocol, "{0}: {1} plain bytes follow the upgrade answer", step,
                 static_cast<int64_t>(plainBytesAfter_));
      throw MessageFormatException("bytes after the upgrade answer");
    }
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
  const auto writer = Writer();
  co_await writer->FlushAsync();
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
  const auto writer = Writer();
  co_await writer->FlushAsync();

  const KeyedActionTable* table;
  std::shared_ptr<transport::Transport> transport;
  transport::ServerRoleOptions options;
  {
    std::lock_guard lock(sync_);
    table = table_ ? table_ : &KeyedActionTable::Instance();
    transport = transport_;
    options.TargetHost = endpoint_;
    options.Certificate = certificateOptions_;
  }
  auto security = table->CreateTlsServer();
  {
    std::lock_guard lock(sync_);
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
    auto handshake = security->AuthenticateAsync(transport->Stream(), options);
    upgraded = co_await std::move(handshake);
  } catch (...) {
    if (pause) transport->SetPaused(false);
    throw;
  }
  if (pause) transport->SetPaused(false);
  if (!upgraded) throw NetClientException("Securing the stream gave no stream.", true);

  {
    std::lock_guard lock(sync_);
    upgradedStream_ = upgraded;
    secured_ = true;
  }
  // The writer moves to the secured stream inside the upgrade, under its write lock; only then may the
  // records that waited in the queue leave.
  auto rebind = writer->RebindAsync(upgraded, 0, transport->AutoFlush());
  co_await std::move(rebind);
  ReleaseUpgradeHold();
  {
    std::lock_guard lock(stateMutex_);
    flags_.upgradeComplete = true;
  }
  transport->InstallValue(0);
  log_.Trace(kProtocol, "stream secured");
}

}  // namespace tarvex::netclient
