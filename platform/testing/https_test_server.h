#pragma once

// Starts https_test_server.py (Debian's system python3 with its ssl module) with a certificate and key,
// serving a private folder; see the script for its paths. The test's own source tree passes the script's
// path. The server stops when the object goes away.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "foundation/testing/peer_process.h"
#include "platform/testing/test_certificate_authority.h"

namespace tarvex::platform::testing {

class HttpsTestServer {
 public:
  static constexpr const char* kPython = "/usr/bin/python3";

  static bool Available() { return std::filesystem::exists(kPython); }

  HttpsTestServer(const std::string& script, const IssuedCertificate& certificate,
                  const std::vector<Certificate>& chain = {}) {
    char pattern[] = "/tmp/tarvex-https-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    certificate.WriteFiles(folder_ + "/cert.pem", folder_ + "/key.pem", chain);
    process_ = std::make_unique<foundation::PeerProcess>(
        std::vector<std::string>{kPython, script, folder_ + "/cert.pem", folder_ + "/key.pem", folder_});
    const auto line = process_->WaitFor("port ", std::chrono::seconds(10));
    if (line) port_ = std::stoi(*line);
  }
  ~HttpsTestServer() {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  bool Started() const { return port_ > 0; }
  int Port() const { return port_; }
  const std::string& Folder() const { return folder_; }
  // The URL of a path on this server under the given host name.
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  // Puts a document the server answers under /doc/<name>.
  void Serve(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string RequestLog() const { return ReadFile("requests.log"); }
  std::string UploadLog() const { return ReadFile("uploads.log"); }

 private:
  std::string folder_;
  std::unique_ptr<foundation::PeerProcess> process_;
  int port_ = 0;
};

}  // namespace tarvex::platform::testing
