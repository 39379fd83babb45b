#include "transport/tls/openssl_test_server.h"

#include <chrono>
#include <stdexcept>

namespace tarvex::transport {

OpenSslTestServer::OpenSslTestServer(const std::string& certificateFile, const std::string& keyFile,
                                     const std::vector<std::string>& extraArguments) {
  std::vector<std::string> arguments{"openssl",       "s_server", "-accept", "127.0.0.1:0", "-cert",
                                     certificateFile, "-key",     keyFile,   "-rev",        "-ign_eof"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  process_ = std::make_unique<foundation::PeerProcess>(
      arguments, foundation::PeerProcess::Options{.inputFile = "/dev/null", .quietErrors = true});
  // The server names its port on its first line: "ACCEPT 127.0.0.1:PORT".
  const std::optional<std::string> port = process_->WaitFor("ACCEPT 127.0.0.1:", std::chrono::seconds(20));
  if (!port) throw std::runtime_error("openssl s_server did not start");
  port_ = std::stoi(*port);
  // It reports every connection on its output; nobody reads that, and a full pipe must not stall it.
  process_->DrainOutput();
}

}  // namespace tarvex::transport
