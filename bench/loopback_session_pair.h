// Two protocol sessions made ready over loopback TCP, as the product connects and attaches them: shared by
// the handshake and throughput benchmarks.
#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "foundation/common/task_pool.h"
#include "netclient/protocol/primary_channel_handler.h"
#include "netclient/protocol/protocol_session.h"
#include "netclient/testing/wire_test_bytes.h"
#include "transport/tcp/socket_stream.h"
#include "transport/tcp/tcp_connection_transport.h"

namespace tarvex::bench {

// Builds a connected pair of sessions in its constructor and blocks there until both have raised
// Event01 or the wait runs out. The handlers count events under the mutex and wake the
// constructor, which keeps the outcome for Ready(). A timeout does not throw, so callers must
// check Ready() before using the sessions. The destructor closes both ends and then waits for
// their tasks.
class LoopbackSessionPair {
 public:
  // Connects and attaches; Ready() tells whether both ends raised their ready event within the limit.
  explicit LoopbackSessionPair(std::shared_ptr<netclient::PrimaryChannelHandler> answeringChannel = nullptr) {
    using netclient::test::MakeGuid;
    connecting->SetPrimaryName("connecting end");
    connecting->SetConnectionId(MakeGuid(0x30));
    connecting->SetRequestText("version text");
    answering->SetPrimaryName("answering end");
    answering->SetConnectionId(MakeGuid(0x70));
    // Registered before Attach, so the handler is in place when the session starts; null registers
    // nothing.
    if (answeringChannel) answering->RegisterPrimaryHandler(std::move(answeringChannel));
    const auto onReady = [this](netclient::ProtocolSession&, const netclient::MarkerRecord1&) {
      {
        std::lock_guard lock(mutex_);
        ++ready_;
      }
      changed_.notify_all();
    };
    // Subscribed before either end starts, so an early event is not missed. The handler captures
    // this, so the pair must stay at one address.
    connecting->Event01.Subscribe(onReady);
    answering->Event01.Subscribe(onReady);
    // Port 0 lets the system pick a free port, which Connect then reads from local_endpoint().
    asio::ip::tcp::acceptor acceptor(foundation::TaskPool::Executor(),
                                     {asio::ip::make_address("127.0.0.1"), 0});
    connectTask_ =
        connecting->Connect(std::make_shared<transport::TcpConnectionTransport>(),
                            transport::transport_kind::kTcp, "127.0.0.1", acceptor.local_endpoint().port());
    // accept() blocks until a connection arrives, so Connect has to be started first.
    attachTask_ = answering->Attach(std::make_shared<transport::TcpConnectionTransport>(
        std::make_shared<transport::SocketStream>(acceptor.accept())));
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so events raised before this point count too.
    ready_both_ = changed_.wait_for(lock, std::chrono::seconds(20), [this] { return ready_ == 2; });
  }
  ~LoopbackSessionPair() {
    // Both ends are closed before either wait, so neither task is waited on while its peer is
    // still open.
    connecting->Close();
    answering->Close();
    connectTask_.Wait(std::chrono::seconds(20));
    attachTask_.Wait(std::chrono::seconds(20));
  }
  LoopbackSessionPair(const LoopbackSessionPair&) = delete;
  LoopbackSessionPair& operator=(const LoopbackSessionPair&) = delete;

  bool Ready() const { return ready_both_; }

  std::shared_ptr<netclient::ProtocolSession> connecting =
      std::make_shared<netclient::ProtocolSession>(0, netclient::test::MakeGuid(0x10));
  std::shared_ptr<netclient::ProtocolSession> answering =
      std::make_shared<netclient::ProtocolSession>(1, netclient::test::MakeGuid(0x50));

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ready_ = 0;
  bool ready_both_ = false;
  foundation::SharedTask<void> connectTask_, attachTask_;
};

}  // namespace tarvex::bench
