#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace tarvex::foundation {

// True when TARVEX_REQUIRE_PEERS=1 (the README's test command sets it): a missing outside peer is then a
// failure, since a skipped peer test in CI is a silent pass.
inline bool OutsidePeersRequired() {
  const char* value = std::getenv("TARVEX_REQUIRE_PEERS");
  return value != nullptr && std::string_view(value) == "1";
}

// True when an executable of that name is in a folder of PATH.
inline bool ProgramOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    const size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    const std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
  }
  return false;
}

}  // namespace tarvex::foundation

// Ends the current test because the outside peer `what` is missing: a failure when peers are required, a
// skip otherwise. Use in the test body or SetUp, like GTEST_SKIP, inside braces.
#define TARVEX_OUTSIDE_PEER_MISSING(what)                                                        \
  switch (0)                                                                                      \
  case 0:                                                                                         \
  default:                                                                                        \
    if (!::tarvex::foundation::OutsidePeersRequired()) {                                          \
      GTEST_SKIP() << (what) << " is missing";                                                    \
    } else                                                                                        \
      FAIL() << (what) << " is missing, and TARVEX_REQUIRE_PEERS=1 requires every outside peer"

// Ends the current test, as above, unless an executable named `name` is on PATH.
#define TARVEX_REQUIRE_PROGRAM(name)                   \
  if (::tarvex::foundation::ProgramOnPath(name)) {      \
  } else                                                \
    TARVEX_OUTSIDE_PEER_MISSING(name)
