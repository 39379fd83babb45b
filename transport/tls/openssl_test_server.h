#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/testing/peer_process.h"

namespace tarvex::transport {

// An `openssl s_server` on 127.0.0.1 with a port of its own choosing, for tests of the TLS client side. It
// answers each line a client sends with the line reversed (-rev). Stopped when destroyed.
class OpenSslTestServer {
 public:
  OpenSslTestServer(const std::string& certificateFile, const std::string& keyFile,
                    const std::vector<std::string>& extraArguments = {});

  int Port() const { return port_; }

 private:
  std::unique_ptr<foundation::PeerProcess> process_;
  int port_ = 0;
};

}  // namespace tarvex::transport
