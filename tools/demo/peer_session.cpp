/*
 * Runs the host's end of a test session as one blocking sequence on the caller's thread, while
 * events arrive on pool threads. The event handlers write what they learn into a shared Watch, and
 * the main sequence sleeps on its condition variable until a result or an end shows up. Once the
 * session is established, a separate thread writes the payload while the caller waits for the
 * peer's greeting. The writer is joined before the close begins, so the close comes after all the
 * data was handed over.
 */
#include "tools/demo/peer_session.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/role_names.h"
#include "netclient/connection/session_manager.h"
#include "netclient/protocol/security_channel_handler.h"

namespace {

using namespace std::chrono_literals;
using tarvex::netclient::SessionManager;

// Shared between the handlers and the waiting caller. Handlers change the fields through Note,
// under the mutex; a non-empty failure text is itself the signal that connecting failed.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<SessionManager> session;
  std::string failure;
  bool established = false;
  int ended = 0;

  // The predicate is tested under the lock and before sleeping, so a change noted before the wait
  // began is not missed. Returns false when 20 seconds pass without it holding.
  template <class Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return predicate(*this); });
  }
  void Note(const std::function<void(Watch&)>& change) {
    {
      std::lock_guard lock(mutex);
      change(*this);
    }
    changed.notify_all();
  }
};

// A null pointer throws nothing and ends at the fallback text, as does an exception outside
// std::exception. The fallback is not empty because the waiter recognises a failure by its text.
std::string TextOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown failure";
}

uint64_t Digest(const std::vector<uint8_t>& bytes) {
  uint64_t value = 0xCBF29CE484222325ull;  // FNV-1a, as the test peer prints it
  for (uint8_t b : bytes) value = (value ^ b) * 0x100000001B3ull;
  return value;
}

// Does a single read, so the result is whatever arrived first, at most 256 bytes. The stream is
// taken by value so that the coroutine itself keeps it alive while suspended.
asio::awaitable<std::string> ReadSomeText(std::shared_ptr<tarvex::foundation::ByteStream> stream) {
  std::string text(256, '\0');
  const size_t n = co_await stream->ReadAsync(std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()));
  text.resize(n);
  co_return text;
}

}  // namespace

// Must not be called where blocking is unacceptable: the limited waits alone can add up to 110
// seconds, 20 each for connecting, establishing, the inbound stream and the greeting, and 30 for
// the close.
bool RunPeerSession(const std::string& scheme, int32_t port) {
  namespace netclient = tarvex::netclient;
  SessionManager::SetChannelHandlerFactory([] { return std::make_shared<netclient::SecurityChannelHandler>(); });
  auto& controller = netclient::ConnectorController::Instance();
  // The handlers keep the watch alive: the session's close and the controller's events may still come on the
  // pool's threads after this function has returned.
  const auto watch = std::make_shared<Watch>();
  // Both subscriptions come before Connect, so an early result cannot slip past them.
  controller.Event01.Subscribe([watch](const std::string&, const std::shared_ptr<SessionManager>& session) {
    watch->Note([&](Watch& w) { w.session = session; });
  });
  controller.Event03.Subscribe([watch](const std::string&, const std::exception_ptr& error) {
    watch->Note([&](Watch& w) { w.failure = TextOf(error); });
  });

  const std::string role(netclient::RoleNames::kRole1);
  const auto channels = netclient::RoleNames::ConnectChannels(role);
  std::printf("host: connecting to %s://127.0.0.1:%d as role %s\n", scheme.c_str(), port, role.c_str());
  controller.Connect(scheme, port, role, "127.0.0.1", "tarvex demo host", "", channels.Local, channels.Remote, 0,
                     nullptr, std::nullopt, false, true, std::nullopt, "");
  if (!watch->WaitFor([](Watch& w) { return w.session || !w.failure.empty(); }) || !watch->session) {
    std::printf("host: the connection failed: %s\n", watch->failure.empty() ? "no answer" : watch->failure.c_str());
    return false;
  }
  // Taken out of the watch, which the session's own handlers keep: no cycle between the two.
  std::shared_ptr<SessionManager> session;
  watch->Note([&](Watch& w) { session = std::exchange(w.session, nullptr); });
  const auto ended = [watch](SessionManager&, const auto&) { watch->Note([](Watch& w) { ++w.ended; }); };
  // Subscribed before BeginSession for the same reason. Two events share the ended handler, which
  // is why it counts and the wait asks only for more than zero.
  session->Event04.Subscribe(
      [watch](SessionManager&, const auto&) { watch->Note([](Watch& w) { w.established = true; }); });
  session->Event07.Subscribe(ended);
  session->Event05.Subscribe(ended);
  session->BeginSession();
  if (!watch->WaitFor([](Watch& w) { return w.established || w.ended > 0; }) || !watch->established) {
    std::printf("host: the session was not established\n");
    return false;
  }
  std::printf("host: session established, role %s, peer role %s, sending on channel %u, receiving on %u\n",
              session->RoleName().c_str(), session->PeerRoleName().c_str(),
              static_cast<unsigned>(session->RemoteChannel()), static_cast<unsigned>(session->LocalChannel()));

  if (!session->StartData()) {
    std::printf("host: the data stream did not start\n");
    return false;
  }
  std::vector<uint8_t> data(1 << 20);
  // A repeatable pattern that needs no stored file: index 0 gives 0, index 1 gives 187 (0x4F1BB
  // cut to its low byte), index 2 gives 119.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  // Borrows data and session by reference, so no return may be added between here and the join.
  std::thread writer([&] {
    const asio::const_buffer buffer(data.data(), data.size());
    session->OutboundWriter()->Write(std::span<const asio::const_buffer>(&buffer, 1));
  });
  std::printf("host: sending %zu bytes, digest %016llx\n", data.size(), static_cast<unsigned long long>(Digest(data)));

  std::shared_ptr<tarvex::foundation::ByteStream> inbound;
  // The inbound reader is null until the stream exists, so it is polled every 5 ms, for 20 seconds
  // at most.
  for (auto until = std::chrono::steady_clock::now() + 20s;
       !(inbound = session->InboundReader()) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  bool greeted = false;
  if (inbound) {
    // The lambda holds its own reference to the stream, so a read that outlasts the wait below
    // still has it.
    auto read = tarvex::foundation::SpawnShared(tarvex::foundation::TaskPool::Executor(),
                                                [inbound] { return ReadSomeText(inbound); });
    if (read.Wait(20s) && read.IsCompletedSuccessfully()) {
      std::printf("host: received from the peer: %s", read.Result().c_str());
      greeted = !read.Result().empty();
    }
  }
  writer.join();
  if (!greeted) std::printf("host: nothing came back from the peer\n");
  // What was written must reach the peer before the program says it was sent and exits.
  const auto closed = session->CloseAfterSending(20s);
  // The outer wait is 10 seconds longer than the limit given to the close, leaving it time to
  // report its own outcome. Result is asked for only after successful completion.
  const bool delivered = closed.Wait(30s) && closed.IsCompletedSuccessfully() && closed.Result();
  std::printf(delivered ? "host: session closed after sending everything\n"
                        : "host: session closed, but what was sent did not all leave: NOT delivered\n");
  return greeted && delivered;
}
