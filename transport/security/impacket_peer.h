// Runs the impacket side of the NTLM tests (testdata/ntlm_peer.py) under Debian's system python.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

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
    const std::string command =
        std::string(kPython) + " " + TARVEX_SECURITY_TEST_DATA "/ntlm_peer.py < " + input.string();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    std::filesystem::remove(input);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 3))
        std::fprintf(stderr, "ntlm_peer.py failed: %s\n", output.c_str());
      return std::nullopt;
    }
    return nlohmann::json::parse(output);
  }
};

}  // namespace tarvex::transport::testing
