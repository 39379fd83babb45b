#pragma once

#include <cstdlib>
#include <string>

namespace tarvex::platform::testing_support {

// True when an executable of that name is on PATH.
bool ToolOnPath(const std::string& program);
// True when the environment asks that tests of missing outside tools fail instead of skip.
inline bool PeersRequired() {
  const char* value = std::getenv("TARVEX_REQUIRE_PEERS");
  return value != nullptr && std::string(value) == "1";
}

}  // namespace tarvex::platform::testing_support

// In a test body: fails when the tool is missing and peers are required (CI), skips the test otherwise.
#define TARVEX_REQUIRE_TOOL(program)                                                                \
  do {                                                                                              \
    if (!::tarvex::platform::testing_support::ToolOnPath(program)) {                                \
      if (::tarvex::platform::testing_support::PeersRequired()) FAIL() << program << " is missing"; \
      GTEST_SKIP() << program << " is not installed";                                               \
    }                                                                                               \
  } while (false)
