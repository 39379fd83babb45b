// What the built programs load at start: libcurl (and the two dozen libraries it pulls in) is loaded only by a
// process that makes a transfer or parses a URL, so neither program may list it among the libraries the loader
// maps before main.
#include <gtest/gtest.h>

#include <string>

#include "foundation/testing/peer_process.h"

namespace tarvex::app {
namespace {

TEST(ProgramLinkTest, NeitherProgramLoadsLibcurlAtStart) {
  for (const char* program : {TARVEX_UPLOAD_EXTENSION, TARVEX_APP}) {
    SCOPED_TRACE(program);
    // The dynamic loader lists every object it would map, direct and indirect, and runs nothing (what ldd does).
    foundation::PeerProcess trace({"env", "LD_TRACE_LOADED_OBJECTS=1", program}, {"/dev/null", false});
    std::string output;
    EXPECT_EQ(trace.Finish(&output), 0);
    ASSERT_NE(output.find("libc.so.6"), std::string::npos) << output;
    EXPECT_EQ(output.find("libcurl"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace tarvex::app
