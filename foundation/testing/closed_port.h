#pragma once

#include <cstdint>

#include <asio/ip/tcp.hpp>

#include "foundation/common/task_pool.h"

namespace tarvex::foundation {

// A loopback port that nothing listens on: bound for a moment and let go, so a connect to it is refused.
inline int32_t ClosedPort() {
  asio::ip::tcp::acceptor acceptor(TaskPool::Executor(),
                                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace tarvex::foundation
