/*
 * Runs a message session over a protocol session and plays a planned series of remote calls to the
 * host. The link joins two byte rings to the message server: inbound bytes are read through a
 * decompressor, and what the server writes is compressed into the outbound ring, which a pump
 * coroutine drains to the session. The session class attaches the server, opens the link and then
 * follows the plan on its own thread. Ending the link completes both rings, and Stop does that
 * before it joins the thread.
 */
#include "tools/testpeer/testpeer_messages.h"

#include <cstdio>
#include <vector>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "messaging/server/remote_call.h"
#include "netclient/common/zlib_compressing_stream.h"
#include "netclient/common/zlib_decompressing_stream.h"

namespace tarvex::tools {
namespace {

constexpr int32_t kRingCapacity = 1 << 16;
constexpr size_t kPumpChunk = 4096;
// The protocol session's close reason for an ordinary end.
constexpr uint8_t kCloseReason = 0;

std::string Hex(int32_t value) {
  char text[16];
  // The cast prints a negative result as its 32-bit pattern: -2147467263 becomes 0x80004001.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

// ---- PeerMessageLink ----

PeerMessageLink::PeerMessageLink(std::weak_ptr<netclient::ProtocolSession> session, uint8_t backChannel,
                                 std::shared_ptr<netclient::BlockingByteRing> inbound)
    : session_(std::move(session)),
      back_(backChannel),
      inboundRing_(std::move(inbound)),
      inbound_(std::make_shared<netclient::ZlibDecompressingStream>(inboundRing_)),
      outboundRing_(std::make_shared<netclient::BlockingByteRing>(kRingCapacity)),
      outbound_(std::make_shared<netclient::ZlibCompressingStream>(
          outboundRing_, netclient::ZlibCompressingStream::FlushMode::kFull)) {}

PeerMessageLink::~PeerMessageLink() {
  // Completing the ring lets the pump send what is left and then read a count of 0, which ends its
  // loop; the wait gives it ten seconds for that.
  outboundRing_->CompleteWriting();
  if (pump_) pump_->Wait(std::chrono::seconds(10));
}

void PeerMessageLink::Open() {
  // One attempt only: when the session is gone or the channel does not open, opened_ stays set, no
  // event is raised and a later call does nothing.
  if (opened_.exchange(true)) return;
  auto session = session_.lock();
  if (!session) return;
  // The host takes our channel's data decompressed: the open record with mode 2 comes before the first byte.
  if (!session->AnnounceChannel(back_) || !session->OpenChannel(back_, 2, 9)) return;
  pump_ = foundation::SpawnShared(
      foundation::TaskPool::Executor(),
      [ring = outboundRing_, weak = session_, back = back_]() -> asio::awaitable<void> {
        std::vector<uint8_t> chunk(kPumpChunk);
        try {
          for (;;) {
            const size_t count = co_await ring->ReadAsync(std::span<uint8_t>(chunk));
            if (count == 0) break;
            // Locked anew for each chunk, so a pump waiting for bytes does not keep the session
            // alive.
            auto s = weak.lock();
            if (!s || !co_await s->SendDataAsync(back, std::span<const uint8_t>(chunk.data(), count))) break;
          }
        } catch (const std::exception&) {
          // The session ended under the pump: nothing more goes out.
        }
      });
  // Set before the events are raised, so their handlers already see IsEstablished() return true.
  established_ = true;
  SessionReady.Raise();
  InboundOpened.Raise();
}

void PeerMessageLink::Ended(int32_t cause) {
  if (ended_.exchange(true)) return;
  established_ = false;
  inboundRing_->CompleteWriting();
  outboundRing_->CompleteWriting();
  Closed.Raise(cause);
}

std::shared_ptr<foundation::ByteStream> PeerMessageLink::InboundReader() {
  return inbound_;
}
std::shared_ptr<foundation::ByteStream> PeerMessageLink::OutboundWriter() {
  return outbound_;
}

void PeerMessageLink::CloseSession() {
  // This only closes the protocol session; Closed is raised when Ended is called with the cause.
  if (auto session = session_.lock()) session->Close(kCloseReason);
}

void PeerMessageLink::Close(int32_t) {
  CloseSession();
}
void PeerMessageLink::Release(int32_t) {
  CloseSession();
}
void PeerMessageLink::ReleaseInbound() {
  inboundRing_->CompleteWriting();
}
void PeerMessageLink::CompleteOutbound() {
  outboundRing_->CompleteWriting();
}

// ---- PeerMessageSession ----

PeerMessageSession::PeerMessageSession(std::shared_ptr<netclient::ProtocolSession> session,
                                       uint8_t backChannel,
                                       std::shared_ptr<netclient::BlockingByteRing> inbound, Plan plan,
                                       Print print)
    : session_(session),
      link_(std::make_shared<PeerMessageLink>(session, backChannel, std::move(inbound))),
      server_(std::make_shared<messaging::MessageServer>()),
      plan_(std::move(plan)),
      print_(std::move(print)) {}

PeerMessageSession::~PeerMessageSession() {
  Stop();
}

void PeerMessageSession::Start() {
  // Attached before Open, which raises the ready events only once.
  server_->Attach(link_);
  link_->Open();
  runner_ = std::thread([this] { Run(); });
}

void PeerMessageSession::Ended(int32_t cause) {
  link_->Ended(cause);
}

void PeerMessageSession::Stop() {
  {
    // Setting the flag under the mutex keeps the notification from falling between Pause's check
    // of it and its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // A call under way ends when the session does.
  link_->Ended(0);
  // Not joinable when Start never ran or an earlier Stop already joined, so the destructor can
  // call Stop again. Detach follows the join because the runner makes its calls through server_.
  if (runner_.joinable()) runner_.join();
  server_->Detach();
}

bool PeerMessageSession::Pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so a delay of 0 gives true at once unless Stop has
  // already run.
  return !stopped_.wait_for(lock, delay, [this] { return stopping_; });
}

void PeerMessageSession::Run() {
  if (!plan_.Report) return;
  if (!Pause(std::chrono::milliseconds(plan_.ReportDelayMs))) return;
  if (plan_.DropBeforeReport) {
    print_("dropping the connection before the report");
    if (auto session = session_.lock()) session->Close(kCloseReason);
    return;
  }
  // The answer is printed but no step below looks at it, so a refused call 14 does not hold back
  // call 13.
  auto call = [this](uint32_t method, const std::function<void(messaging::RemoteCall&)>& arguments) {
    messaging::RemoteCall remote(server_.get(), method);
    arguments(remote);
    const int32_t result = remote.Invoke();
    print_("call " + std::to_string(method) + " answered " + Hex(result));
    return result;
  };
  call(14, [](messaging::RemoteCall&) {});
  if (!plan_.RequestKind.empty()) {
    call(13, [this](messaging::RemoteCall& c) {
      c.AddInt64(kPeerId);
      c.AddString(plan_.RequestKind);
    });
    // The first of the call's two answers: the host took the request; the close itself follows.
    if (plan_.CloseRequest) call(3, [](messaging::RemoteCall&) {});
  }
  if (!plan_.DropAfterReport) return;
  // Inactive and updated: the host's remote session then ends without a reconnect.
  if (plan_.EndInactive)
    call(20, [](messaging::RemoteCall& c) {
      c.AddInt32(0);
      c.AddInt32(0);
      c.AddInt32(0);
    });
  print_("dropping the connection");
  if (auto session = session_.lock()) session->Close(kCloseReason);
}

}  // namespace tarvex::tools
