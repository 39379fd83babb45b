// Runs the impacket side of the NTLM tests (testdata/ntlm_peer.py) under Debian's system python.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "foundation/testing/peer_process.h"

namespace tarvex::transport::testing {

class ImpacketPeer {
 public:
  static constexpr const char* kPython = "/usr/bin/python3";

  // True when the system python can import impacket.
  static bool Available() {
    static const bool available = Run({{"op", "probe"}}).has_value();
    return available;
  }

  // The script's answer, or none when the interpreter or impacket is missing. Any other failure of the
  // script is a test failure, reported by the caller through the empty answer and the printed output.
  static std::optional<nlohmann::json> Run(const nlohmann::json& request) {
    if (access(kPython, X_OK) != 0) return std::nullopt;
    const std::filesystem::path input =
        std::filesystem::temp_directory_path() / ("ntlm_peer_" + std::to_string(getpid()) + ".json");
    std::ofstream(input) << request.dump();
    foundation::PeerProcess::Options options;
    options.inputFile = input.string();
    std::string output;
    int status = -1;
    try {
      foundation::PeerProcess process({kPython, TARVEX_SECURITY_TEST_DATA "/ntlm_peer.py"}, options);
      status = process.Finish(&output);
    } catch (const std::runtime_error&) {
      std::filesystem::remove(input);
      return std::nullopt;
    }
    std::filesystem::remove(input);
    if (status != 0) {
      // Exit status 3: impacket is missing, which Available() reports.
      if (status != 3) std::fprintf(stderr, "ntlm_peer.py failed: %s\n", output.c_str());
      return std::nullopt;
    }
    return nlohmann::json::parse(output);
  }
};

}  // namespace tarvex::transport::testing
