/*
 * Checks clip uploads end to end against a local HTTPS server whose certificate comes from an
 * authority made for the fixture. SetUp lays out a temporary folder with the trust anchors, a
 * container folder and a 5000-byte clip, then starts the server. Process runs one request through
 * a handler of its own and returns what was answered, and the tests compare that with what the
 * server logged.
 */
#include "extensions/upload/movie_clip_handler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "foundation/testing/outside_peer.h"
#include "platform/testing/https_test_server.h"
#include "platform/testing/test_certificate_authority.h"

namespace tarvex::extensions {
namespace {

using platform::testing::HttpsTestServer;

struct Answer {
  std::optional<ClipConfiguration> configuration;
  std::optional<ClipError> error;
};

class MovieClipHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HttpsTestServer::Available()) {
      TARVEX_OUTSIDE_PEER_MISSING(HttpsTestServer::kPython);
    }
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/tarvex-clip-XXXXXX";
    root_ = ::mkdtemp(pattern);
    container_ = root_ + "/group";
    std::filesystem::create_directories(container_);
    std::ofstream(root_ + "/anchors.pem") << authority_.Root().Pem();
    clip_ = container_ + "/clip-1.mp4";
    std::ofstream(clip_, std::ios::binary) << std::string(5000, 'm');
    platform::CertificateRequest request;
    request.CommonName = "127.0.0.1";
    request.IpAddresses = {"127.0.0.1"};
    server_ = std::make_unique<HttpsTestServer>(TARVEX_HTTPS_TEST_SERVER, authority_.Issue(request));
    ASSERT_TRUE(server_->Started());
  }
  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so root_ may still be empty
    // here; the error_code form keeps a failed removal from throwing.
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  Answer Process(const std::filesystem::path& clip, const nlohmann::json& setup, bool* atOnce = nullptr) {
    MovieClipHandler::Options options;
    options.container = container_;
    options.session.trust = std::make_shared<platform::TrustStore>(root_ + "/anchors.pem");
    std::promise<Answer> answered;
    const auto caller = std::this_thread::get_id();
    bool sameThread = false;
    {
      // The inner scope destroys the handler before the results are read: its destructor waits for
      // a running upload, so the callback, which refers to these locals, has finished and get()
      // below finds its value ready.
      MovieClipHandler handler(options);
      handler.ProcessMP4Clip(clip, setup, false, [&](auto configuration, auto error) {
        sameThread = std::this_thread::get_id() == caller;
        answered.set_value({configuration, error});
      });
    }
    if (atOnce) *atOnce = sameThread;
    return answered.get_future().get();
  }

  platform::TestCertificateAuthority authority_{"Clip Test CA"};
  std::unique_ptr<HttpsTestServer> server_;
  std::string root_, container_, clip_;
};

TEST_F(MovieClipHandlerTest, UploadsTheClipAndAnswersFiveSecondsEvenWhenTheServerFails) {
  for (const int status : {200, 500}) {
    SCOPED_TRACE(status);
    const auto answer =
        Process(clip_, {{MovieClipHandler::kEndpointUrlKey, server_->Url("/upload/" + std::to_string(status) + "?token=secret")}});
    ASSERT_TRUE(answer.configuration);
    EXPECT_EQ(answer.configuration->ClipDuration, 5.0);
    EXPECT_FALSE(answer.error);
  }
  const auto log = server_->UploadLog();
  // The expected text up to the space after 5000 is 34 characters long (4 + 11 + 13 + 1 + 5); the
  // next three are taken from the log itself, so they match whatever they are.
  EXPECT_EQ(log.substr(0, 37), "PUT /upload/200?token=secret 5000 " + log.substr(34, 3));
  EXPECT_NE(log.find("PUT /upload/500?token=secret 5000 "), std::string::npos);
  // A server that cannot be reached is answered like a success too.
  const auto unreachable = Process(clip_, {{MovieClipHandler::kEndpointUrlKey, "https://127.0.0.1:1/upload/200"}});
  EXPECT_TRUE(unreachable.configuration && !unreachable.error);
}

TEST_F(MovieClipHandlerTest, RefusedRequestsAreAnsweredAtOnceWithAnError) {
  std::ofstream(root_ + "/outside.mp4") << "x";
  // The link's own path lies in the container while its target does not, so a check that compared
  // paths without resolving links would let it through.
  std::filesystem::create_symlink(root_ + "/outside.mp4", container_ + "/link.mp4");
  const std::string good = server_->Url("/upload/200");
  // The first five cases pair a good clip with a bad setup, the last five a good endpoint with a
  // bad clip, so each refusal has a single cause.
  struct Case {
    const char* name;
    std::string clip;
    nlohmann::json setup;
  } cases[] = {
      {"no endpoint", clip_, nlohmann::json::object()},
      {"not a dictionary", clip_, nlohmann::json::array()},
      {"endpoint not a text", clip_, {{MovieClipHandler::kEndpointUrlKey, 42}}},
      {"endpoint not a URL", clip_, {{MovieClipHandler::kEndpointUrlKey, "no url"}}},
      {"http endpoint", clip_, {{MovieClipHandler::kEndpointUrlKey, "http://127.0.0.1:" + std::to_string(server_->Port()) + "/upload/200"}}},
      {"missing clip", container_ + "/none.mp4", {{MovieClipHandler::kEndpointUrlKey, good}}},
      {"no clip", "", {{MovieClipHandler::kEndpointUrlKey, good}}},
      {"clip outside the container", root_ + "/outside.mp4", {{MovieClipHandler::kEndpointUrlKey, good}}},
      {"link out of the container", container_ + "/link.mp4", {{MovieClipHandler::kEndpointUrlKey, good}}},
      {"dot-dot out of the container", container_ + "/../outside.mp4", {{MovieClipHandler::kEndpointUrlKey, good}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool atOnce = false;
    const auto answer = Process(c.clip, c.setup, &atOnce);
    EXPECT_TRUE(atOnce);
    EXPECT_FALSE(answer.configuration);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->Code, MovieClipHandler::kInvalidRequest);
  }
  EXPECT_EQ(server_->UploadLog(), "");
}

}  // namespace
}  // namespace tarvex::extensions
