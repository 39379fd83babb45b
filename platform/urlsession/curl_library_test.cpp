/*
 * Checks when libcurl gets mapped into a process and how the operations fail when it cannot be
 * loaded. The first question needs a process in which nothing has used libcurl yet, so a parent
 * test starts this same binary again for each operation, and an environment variable tells the
 * child test which one to run. Without that variable the child test skips itself; with it the
 * parent test does. The later tests build CurlLibrary objects of their own and pass them in, so
 * that a failed load can be provoked on purpose.
 */
#include "platform/urlsession/curl_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/testing/closed_port.h"
#include "foundation/testing/peer_process.h"
#include "platform/urlsession/http_transfer.h"
#include "platform/urlsession/url_session.h"
#include "platform/urlsession/url_session_error.h"
#include "platform/urlsession/url_text.h"

namespace tarvex::platform {
namespace {

using namespace std::chrono_literals;

// Names the operation the child runs; set only in the child process the parent test starts.
constexpr const char* kChildVariable = "TARVEX_CURL_LOAD_CHILD";

// Any flavour of libcurl counts: what matters is that its file (and its dependencies) got mapped.
bool LibcurlMapped() {
  // The kernel lists the path of each mapped file here. The slash ties the match to the start of a
  // path component, so "/usr/lib/libcurl.so.4" counts and a name merely containing "libcurl"
  // further in does not.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/libcurl") != std::string::npos) return true;
  }
  return false;
}

// Runs in a fresh process (started by the test below), so no earlier test of this binary can have loaded
// libcurl first.
TEST(CurlLoadChild, LibcurlIsMappedFromTheFirstUrlOperationOn) {
  const char* operation = std::getenv(kChildVariable);
  if (!operation) GTEST_SKIP() << "runs only in the child process its parent test starts";
  // If libcurl were already mapped at start-up, the final check would pass without proving
  // anything.
  ASSERT_FALSE(LibcurlMapped()) << "mapped before anything ran";

  // The parts that make no transfer and parse no URL.
  UrlSession::Options options;
  options.timeout = 5s;
  // Only builds the hook; no handshake takes place in this test, so it is never called.
  options.check = UrlSession::PinnedTo({});
  const UrlSession session(options);
  HttpTransfer::SetSecurityProtocols(0xC00);
  EXPECT_EQ(HttpTransfer::SecurityProtocols(), 0xC00);
  // 32 bytes give 64 digits and 31 colons: 32 * 3 - 1 = 95.
  EXPECT_EQ(ServerCertificate().Sha256Text().size(), 32u * 3 - 1);
  EXPECT_EQ(UrlText::QueryValue("", "a"), std::nullopt);
  ASSERT_FALSE(LibcurlMapped()) << "mapped by a part that needs no libcurl";

  const std::string name = operation;
  if (name == "parse") {
    EXPECT_EQ(UrlText::Parse("https://example.org/a?b=c").Host, "example.org");
  } else if (name == "decode") {
    EXPECT_EQ(UrlText::DecodeComponent("a%20b+c"), "a b c");
  } else if (name == "get") {
    // Nothing listens on the port, so no server is needed. The expected kTransport, rather than
    // kUnavailable, shows that libcurl was loaded and tried to connect.
    try {
      session.Get("https://127.0.0.1:" + std::to_string(foundation::ClosedPort()) + "/");
      ADD_FAILURE() << "a GET to a closed port answered";
    } catch (const UrlSessionError& error) {
      EXPECT_EQ(error.Kind(), UrlFailure::kTransport) << error.what();
    }
  } else {
    FAIL() << "unknown operation " << name;
  }
  EXPECT_TRUE(LibcurlMapped());
}

TEST(CurlLoadTest, AProcessMapsLibcurlOnlyWhenItFirstParsesDecodesOrFetches) {
  // Keeps a child from starting children of its own, should the filter ever let this test run
  // there.
  if (std::getenv(kChildVariable)) GTEST_SKIP();
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const char* operation : {"parse", "decode", "get"}) {
    SCOPED_TRACE(operation);
    foundation::PeerProcess child(
        {"env", std::string(kChildVariable) + "=" + operation, self, "--gtest_filter=CurlLoadChild.*"});
    std::string output;
    // A skipped child test exits with 0 too, but is not counted as passed, so the check after this
    // one also catches a variable that did not arrive.
    EXPECT_EQ(child.Finish(&output), 0) << output;
    // A filter that matched nothing would pass as well.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  }
}

TEST(CurlLibraryTest, ALibraryThatCannotBeLoadedFailsEveryOperationWithTheLoadError) {
  struct Case {
    const char* name;
    const char* reason;  // part of dlerror()'s text
  } cases[] = {
      {"libtarvex-no-such-curl.so.4", "libtarvex-no-such-curl.so.4"},
      // Loads, but is not libcurl.
      {"libz.so.1", "undefined symbol: curl_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CurlLibrary library(c.name);
    EXPECT_FALSE(library.Loaded());
    EXPECT_NE(library.Failure().find("libcurl cannot be loaded: "), std::string::npos) << library.Failure();
    EXPECT_NE(library.Failure().find(c.reason), std::string::npos) << library.Failure();

    // Nothing contacts this address: Perform asks the library for its functions first, and that
    // throws.
    HttpRequest request;
    request.Url = "https://127.0.0.1:1/";
    const std::function<void()> operations[] = {
        [&] { HttpTransfer::Perform(request, library); },
        [&] { UrlText::Parse("https://example.org/", library); },
        [&] { library.Functions(); },
    };
    for (const auto& operation : operations) {
      try {
        operation();
        ADD_FAILURE() << "no error";
      } catch (const UrlSessionError& error) {
        EXPECT_EQ(error.Kind(), UrlFailure::kUnavailable);
        EXPECT_EQ(error.what(), library.Failure());
      }
    }
  }
}

TEST(CurlLibraryTest, ALoadedLibraryIsTheOneTheOperationsUse) {
  const CurlLibrary library("libcurl.so.4");
  ASSERT_TRUE(library.Loaded()) << library.Failure();
  EXPECT_TRUE(library.Failure().empty());
  EXPECT_EQ(UrlText::Parse("tarvex://start?x=1", library).Query, "x=1");
  EXPECT_THROW(UrlText::Parse("no scheme", library), UrlSessionError);
  EXPECT_TRUE(CurlLibrary::Process().Loaded()) << CurlLibrary::Process().Failure();
}

}  // namespace
}  // namespace tarvex::platform
