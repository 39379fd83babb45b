#pragma once

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/testing/peer_process.h"

// What the tests against outside WebSocket peers share. Needs TARVEX_SOURCE_DIR, which their target defines.
namespace tarvex::transport {

using foundation::RunCommand;

// The folder of the peer scripts.
inline std::filesystem::path PeersDir() {
  return std::filesystem::path(TARVEX_SOURCE_DIR) / "tests" / "peers";
}

// The "key=value" items, separated by spaces, of a peer's result line.
inline std::map<std::string, std::string> ParseResult(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  std::string item;
  while (in >> item) {
    auto eq = item.find('=');
    if (eq != std::string::npos) values[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return values;
}

// Writes a self-signed P-256 certificate for "localhost", valid for a day, with the given subjectAltName
// entries ("DNS:localhost,IP:127.0.0.1"), and its key.
inline void WriteSelfSignedCertificate(const std::filesystem::path& cert, const std::filesystem::path& key,
                                       const std::string& subjectAltNames) {
  int rc = RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "1", "-subj",
                       "/CN=localhost", "-addext", "subjectAltName=" + subjectAltNames});
  if (rc != 0) throw std::runtime_error("openssl req failed");
}

}  // namespace tarvex::transport
