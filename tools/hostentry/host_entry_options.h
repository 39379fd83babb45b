#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::tools {

// The one host entry to store, from the command line.
struct HostEntryOptions {
  std::string Address;       // the entry's Text1
  std::string Kind = "tcp";  // the entry's Host: one of the connection-kind names an entry accepts
  int32_t Port = 0;          // 1 to 65535; required
  // Stored under the user trust-file key when given, so that the host programs trust the peer's certificate.
  std::string TrustFile;
  bool Help = false;
};

struct HostEntryArguments {
  std::optional<HostEntryOptions> Options;  // none: Error says why
  std::string Error;
};

// Reads the arguments after the program name. "--name value" and "--name=value" are both taken.
HostEntryArguments ParseHostEntryArguments(const std::vector<std::string_view>& arguments);

// The --help text.
std::string HostEntryUsage(std::string_view program);

}  // namespace tarvex::tools
