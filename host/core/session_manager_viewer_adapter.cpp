/*
 * Presents a network session to the host as a viewer link: session events come in through
 * Subscribe and go out as the adapter's own events, while outgoing calls are passed on to the
 * session. One stream object serves the adapter's whole life and looks up the session's reader and
 * writer on each call. OpenStream tells the first set-up from later ones, and a mutex guards that
 * flag together with the viewer's version information. The adapter must be built through Create,
 * which does the subscribing.
 */
#include "host/core/session_manager_viewer_adapter.h"

#include <any>
#include <string>
#include <utility>

#include "host/core/host_exception.h"
#include "host/core/host_log.h"
#include "netclient/common/zlib_compressing_stream.h"

namespace tarvex::host {

namespace {
constexpr foundation::LogCategory kCategory = HostLog::kHostCategory;

// Reads from the session's current inbound reader and writes to its current outbound writer, so that a
// repeated stream set-up (a new compressor, a released inbound stream) needs no new stream object.
class SessionDataStream final : public foundation::ByteStream {
 public:
  // The session is held weakly, so a stream kept by a caller doesn't prolong the session's life.
  explicit SessionDataStream(std::weak_ptr<netclient::SessionManager> session) : session_(std::move(session)) {}

  // 0 (the end) when the session has no inbound stream (any more).
  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken token) override {
    // The locked pointer lives in the coroutine's frame and so keeps the session alive until the
    // read completes.
    auto session = session_.lock();
    auto reader = session ? session->InboundReader() : nullptr;
    if (!reader) co_return 0;
    co_return co_await reader->ReadAsync(buffer, token);
  }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    // The local holds this writer until the write ends, even if a restart gives the session
    // another one meanwhile.
    auto writer = Writer();
    co_await writer->WriteAsync(buffers);
  }
  void Write(std::span<const asio::const_buffer> buffers) override { Writer()->Write(buffers); }
  // Waits until the data pump has taken what was written.
  asio::awaitable<void> FlushAsync() override {
    auto session = session_.lock();
    auto ring = session ? session->OutboundRing() : nullptr;
    if (ring) co_await ring->FlushAsync();
  }
  void Flush() override {
    auto session = session_.lock();
    // Without a session or ring there is nothing to wait for, so flushing returns quietly where
    // writing would throw.
    if (auto ring = session ? session->OutboundRing() : nullptr) ring->Flush();
  }

 private:
  // Looks the writer up afresh for each write, so the first write after RestartOutboundWriter
  // already uses the new one. Throws HostException when the session or its writer is gone.
  std::shared_ptr<foundation::ByteStream> Writer() const {
    auto session = session_.lock();
    auto writer = session ? session->OutboundWriter() : nullptr;
    if (!writer) throw HostException("The viewer's session has no outbound stream.");
    return writer;
  }

  std::weak_ptr<netclient::SessionManager> session_;
};

// Turns a false result from a send into a HostException; the text completes the sentence, as in
// "could not send the end of its stream."
void Require(bool sent, const char* what) {
  if (!sent) throw HostException(std::string("The viewer's session could not send ") + what + ".");
}
}  // namespace

std::shared_ptr<SessionManagerViewerAdapter> SessionManagerViewerAdapter::Create(
    std::shared_ptr<netclient::SessionManager> session) {
  if (!session) throw std::invalid_argument("The adapter needs a session manager.");
  // The viewer's stream is encoded video, which no zlib level shrinks: it travels in stored blocks, which cost
  // a copy where the fastest level costs tens of microseconds per kilobyte on each frame's way out.
  session->SetOutboundLevel(netclient::ZlibCompressingStream::kStoredLevel);
  std::shared_ptr<SessionManagerViewerAdapter> adapter(new SessionManagerViewerAdapter(std::move(session)));
  // Subscribing has to wait until a shared_ptr owns the adapter: inside the constructor
  // weak_from_this would be empty, and no handler could ever reach the object.
  adapter->Subscribe();
  return adapter;
}

// The stream is built from the session_ member because the parameter has been moved from by then;
// session_ must therefore stay declared before stream_.
SessionManagerViewerAdapter::SessionManagerViewerAdapter(std::shared_ptr<netclient::SessionManager> session)
    : log_(HostLog::Component(), std::string("ViewerSessionLink")),
      session_(std::move(session)),
      stream_(std::make_shared<SessionDataStream>(session_)) {}

SessionManagerViewerAdapter::~SessionManagerViewerAdapter() {
  auto& s = *session_;
  s.Event02.Unsubscribe(noticeToken_);
  s.Event11.Unsubscribe(inboundToken_);
  s.Event24.Unsubscribe(inboundEndToken_);
  s.Event10.Unsubscribe(outboundEndToken_);
  s.Event06.Unsubscribe(faultToken_);
  s.Event07.Unsubscribe(closedToken_);
  s.Event05.Unsubscribe(failedToken_);
}

// The handlers hold the adapter weakly. A strong pointer would form a cycle, as the adapter owns
// the session and the session's events own the handlers. An event that arrives during destruction
// finds the lock empty and does nothing.
void SessionManagerViewerAdapter::Subscribe() {
  std::weak_ptr<SessionManagerViewerAdapter> weak = weak_from_this();
  auto& s = *session_;
  noticeToken_ = s.Event02.Subscribe([weak](netclient::SessionManager&, const netclient::SessionNoticeArgs& args) {
    if (auto self = weak.lock()) self->OnNotice(args);
  });
  inboundToken_ = s.Event11.Subscribe([weak](netclient::SessionManager&, const netclient::SessionSignalArgs&) {
    if (auto self = weak.lock()) self->StreamOpened.Raise();
  });
  inboundEndToken_ = s.Event24.Subscribe([weak](netclient::SessionManager&) {
    if (auto self = weak.lock()) self->InboundEnded.Raise();
  });
  outboundEndToken_ = s.Event10.Subscribe([weak](netclient::SessionManager&, const netclient::SessionSignalArgs&) {
    if (auto self = weak.lock()) self->OutboundEnded.Raise();
  });
  faultToken_ = s.Event06.Subscribe([weak](netclient::SessionManager&, const netclient::ConnectionFailureArgs& args) {
    if (auto self = weak.lock()) self->Faulted.Raise(args.Error);
  });
  closedToken_ = s.Event07.Subscribe([weak](netclient::SessionManager&, const netclient::ConnectionClosedArgs&) {
    if (auto self = weak.lock()) self->OnClosed();
  });
  // A failure reaches listeners as a plain close, without its error; only Event06 passes an error
  // on, through Faulted.
  failedToken_ = s.Event05.Subscribe([weak](netclient::SessionManager&, const netclient::ConnectionFailureArgs&) {
    if (auto self = weak.lock()) self->OnClosed();
  });
}

void SessionManagerViewerAdapter::OnNotice(const netclient::SessionNoticeArgs& args) {
  // The pointer form of any_cast gives null for an item of another type instead of throwing, so
  // unrelated notices are simply ignored.
  const auto* text = std::any_cast<std::string>(&args.Item);
  if (args.ShortValue != kVersionNoticeCode || !text || *text != kVersionNoticeText) return;
  log_.Trace(kCategory, "the viewer announced version {0}", args.Value);
  {
    std::lock_guard lock(mutex_);
    info_ = Information{args.Value, args.Value, session_->PeerRoleName()};
  }
  // Raised after info_ is stored, so a listener calling Info sees the version, and outside the
  // lock, because Info takes the same mutex.
  VersionKnown.Raise();
}

void SessionManagerViewerAdapter::OnClosed() {
  // Event07 and Event05 both lead here, possibly from different threads. The exchange returns
  // false to one caller only, so Closed is raised once.
  if (closed_.exchange(true)) return;
  Closed.Raise();
}

// Returns a copy taken under the lock; it is empty until the viewer's version notice has arrived.
std::optional<netclient::ViewerSessionManager::Information> SessionManagerViewerAdapter::Info() const {
  std::lock_guard lock(mutex_);
  return info_;
}

std::shared_ptr<foundation::ByteStream> SessionManagerViewerAdapter::DataStream() { return stream_; }

void SessionManagerViewerAdapter::Close(uint32_t status) { session_->CloseWithStatus(status); }

void SessionManagerViewerAdapter::Release(int32_t value) { session_->Release(value); }

// Sends the same code and text that OnNotice looks for, with this side's version as the value.
void SessionManagerViewerAdapter::Activate() {
  session_->SendChannelText(static_cast<uint32_t>(kProtocolVersion), kVersionNoticeCode, kVersionNoticeText);
}

void SessionManagerViewerAdapter::PrepareStream1() { Require(session_->SendEndChannel(), "the end of its stream"); }

void SessionManagerViewerAdapter::PrepareStream2() { session_->ReleaseInbound(); }

void SessionManagerViewerAdapter::SetVersion(int32_t version) {
  session_->SendValue32(static_cast<uint32_t>(version));
}

void SessionManagerViewerAdapter::OpenStream() {
  bool first;
  {
    std::lock_guard lock(mutex_);
    // Reading and setting the flag under one lock lets exactly one caller be the first, so
    // StartData is called at most once. The lock is released before any call into the session.
    first = !dataStarted_;
    dataStarted_ = true;
  }
  // The first set-up starts the data pump, which announces the channel itself.
  if (first && session_->StartData()) return;
  if (!first) {
    // The viewer starts a new decompressor for the announced channel: the host starts a new compressor.
    if (session_->OutboundRing()) session_->RestartOutboundWriter();
  }
  // Reached by later set-ups, and by the first one when StartData returns false; in that case the
  // writer is not restarted.
  Require(session_->AnnounceRemoteChannel(), "its stream announcement");
}

void SessionManagerViewerAdapter::SendHostInfo(int32_t kind, int32_t platformValue,
                                               std::span<const uint16_t, kVersionParts> versionParts) {
  // The casts keep the low 16 bits, so both values must lie within 0 to 65535: 65536 would be sent
  // as 0.
  session_->SendValueList(static_cast<uint16_t>(kind), static_cast<uint16_t>(platformValue),
                          std::span<const uint16_t>(versionParts));
}

void SessionManagerViewerAdapter::SetChannel(const Value16& channelId) { session_->SendChannelId(channelId); }

void SessionManagerViewerAdapter::SetContext(const Value16& context) { session_->SendValueText(context); }

}  // namespace tarvex::host
