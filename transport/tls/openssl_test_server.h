#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace tarvex::transport {

// An `openssl s_server` on 127.0.0.1 with a port of its own choosing, for tests of the TLS client side. It
// answers each line a client sends with the line reversed (-rev). Stopped when destroyed.
class OpenSslTestServer {
 public:
  OpenSslTestServer(const std::string& certificateFile, const std::string& keyFile,
                    const std::vector<std::string>& extraArguments = {});
  ~OpenSslTestServer();
  OpenSslTestServer(const OpenSslTestServer&) = delete;
  OpenSslTestServer& operator=(const OpenSslTestServer&) = delete;

  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
  std::thread drain_;  // keeps the server from blocking on a full output pipe
};

}  // namespace tarvex::transport
