#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "netclient/connection/connection_descriptor.h"

namespace tarvex::netclient {

class SessionManager;

// One incoming session request, handed to the handler registered for its kind. The handler reads the
// descriptor and either makes and starts a Connection for it (ConnectionFactory) or answers a failure code
// (the hub refuses with 0xC004C012); a request answered with a failure has its session closed by the
// service. Result is 0 until a handler sets it.
class SessionRequest {
 public:
  static constexpr int32_t kRefused = static_cast<int32_t>(0xC004C012u);

  SessionRequest(ConnectionDescriptor descriptor, std::shared_ptr<SessionManager> session, bool hostOpened);

  const ConnectionDescriptor& Descriptor() const { return descriptor_; }
  // The session manager under the request; it has not been started yet.
  const std::shared_ptr<SessionManager>& Session() const { return session_; }
  // True when the host opened the connection; false when a listener accepted it.
  bool HostOpened() const { return hostOpened_; }
  int32_t Result() const { return result_.load(); }
  void SetResult(int32_t code) { result_.store(code); }

 private:
  ConnectionDescriptor descriptor_;
  std::shared_ptr<SessionManager> session_;
  bool hostOpened_;
  std::atomic<int32_t> result_{0};
};

}  // namespace tarvex::netclient
