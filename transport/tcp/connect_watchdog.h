#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "transport/tcp/socket_stream.h"

namespace tarvex::transport {

// The one time limit of a whole connect attempt (TCP connect, gateway CONNECT exchange, TLS handshake,
// WebSocket upgrade). When the limit passes first, the attempt's socket is closed abortively, which ends
// whatever stage is waiting on it; the attempt's failure path then asks ThrowIfExpired, which reports the
// time-out as SocketException 10060. Destroying the watchdog disarms it. Thread-safe.
class ConnectWatchdog {
 public:
  ConnectWatchdog(const asio::any_io_executor& executor, std::chrono::milliseconds limit,
                  std::shared_ptr<SocketStream> stream);
  ~ConnectWatchdog();
  ConnectWatchdog(const ConnectWatchdog&) = delete;
  ConnectWatchdog& operator=(const ConnectWatchdog&) = delete;

  bool Expired() const { return state_->Expired.load(); }
  // Throws SocketException 10060 when the limit has passed; else returns.
  void ThrowIfExpired() const;

 private:
  struct State {
    explicit State(const asio::any_io_executor& executor) : Timer(executor) {}
    asio::steady_timer Timer;
    std::atomic<bool> Expired{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace tarvex::transport
