/*
 * Arms a timer at construction and cancels it at destruction; expiry raises a flag and closes the
 * socket.
 */
#include "transport/tcp/connect_watchdog.h"

#include "transport/common/socket_error_number.h"

namespace tarvex::transport {

ConnectWatchdog::ConnectWatchdog(const asio::any_io_executor& executor, std::chrono::milliseconds limit,
                                 std::shared_ptr<SocketStream> stream)
    : state_(std::make_shared<State>(executor)) {
  state_->Timer.expires_after(limit);
  // The handler co-owns state and stream because it still runs, with an error, after the
  // destructor cancels.
  state_->Timer.async_wait([state = state_, stream = std::move(stream)](const asio::error_code& error) {
    if (error) return;  // disarmed
    // Set before the close, so a stage woken by it already finds the flag.
    state->Expired.store(true);
    stream->Close(true);
  });
}

ConnectWatchdog::~ConnectWatchdog() {
  state_->Timer.cancel();
}

void ConnectWatchdog::ThrowIfExpired() const {
  if (Expired()) ThrowSocketError(asio::error::timed_out);
}

}  // namespace tarvex::transport
