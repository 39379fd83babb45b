/*
 * Drives clip uploads against a local https server, first through RunClipUpload in this process,
 * then by starting the extension program. The fixture gives each test a fresh directory with a
 * container, a clip and an anchors file, and a server with a certificate from the test's own
 * authority. The first test passes container and anchors in the options; the second stores the
 * anchors path in the app group's settings and leads the program there through environment
 * variables. Both also read the server's log to see what really arrived.
 */
#include "extensions/upload/clip_upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "foundation/config/ios_config_store.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/testing/outside_peer.h"
#include "foundation/testing/peer_process.h"
#include "foundation/testing/scoped_environment_variable.h"
#include "netclient/connection/startup.h"
#include "platform/appgroup/app_group_defaults.h"
#include "platform/testing/https_test_server.h"
#include "platform/testing/test_certificate_authority.h"

namespace tarvex::extensions {
namespace {

using platform::testing::HttpsTestServer;

// The extension process's clip mode against a real https server: the clip lies in the app group's
// container, the server's issuer is trusted through the user's anchors file.
class ClipUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HttpsTestServer::Available()) {
      TARVEX_OUTSIDE_PEER_MISSING(HttpsTestServer::kPython);
    }
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char pattern[] = "/tmp/tarvex-clipmode-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // Named after the group id directly under root_, so that the second test can give root_ as the
    // home of the app groups.
    container_ = root_ / foundation::IosEnvironment::kAppGroupId;
    std::filesystem::create_directories(container_);
    ::chmod(container_.c_str(), 0700);
    anchors_ = root_ / "anchors.pem";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anyone reads it.
    std::ofstream(anchors_) << authority_.Root().Pem();
    clip_ = container_ / "clip-1.mp4";
    std::ofstream(clip_, std::ios::binary) << std::string(3000, 'c');
    platform::CertificateRequest request;
    request.CommonName = "127.0.0.1";
    // TLS clients commonly match an address in a URL against the certificate's IP entries, not its
    // common name.
    request.IpAddresses = {"127.0.0.1"};
    server_ = std::make_unique<HttpsTestServer>(TARVEX_HTTPS_TEST_SERVER, authority_.Issue(request));
    ASSERT_TRUE(server_->Started());
  }
  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    // root_ is still empty if SetUp stopped before making it; the error_code keeps a failed
    // removal from throwing.
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path Setup(const std::string& text) {
    // The counter gives each call its own file: setup-1.json, then setup-2.json.
    const auto file = root_ / ("setup-" + std::to_string(++setups_) + ".json");
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  // Needs the running server for its address, so it can be called only once SetUp has made
  // server_.
  std::string EndpointSetup(const std::string& path) {
    return nlohmann::json{{MovieClipHandler::kEndpointUrlKey, server_->Url(path)}}.dump();
  }

  platform::TestCertificateAuthority authority_{"Clip Mode CA"};
  std::unique_ptr<HttpsTestServer> server_;
  std::filesystem::path root_, container_, anchors_, clip_;
  int setups_ = 0;
};

TEST_F(ClipUploadTest, TheClipIsUploadedOrRefusedWithItsReason) {
  // Each case gives the setup text, the expected status and the start of the expected line. The
  // oversized text is 65537 spaces, one byte over the limit, so its size is refused before it is
  // ever parsed as JSON.
  struct Case {
    const char* name;
    std::string setup;  // "-": no setup file
    int status;
    std::string line;
  } cases[] = {
      {"uploaded", EndpointSetup("/upload/200"), 0, "clip done: next clip 5.0 s"},
      // The platform still gets the next clip's configuration; the person learns that the clip is lost.
      {"server error", EndpointSetup("/upload/500"), 3, "clip upload failed: the server answered 500"},
      {"nothing listening", nlohmann::json{{MovieClipHandler::kEndpointUrlKey, "https://127.0.0.1:1/upload/200"}}.dump(),
       3, "clip upload failed: the exchange failed: "},
      {"no setup file", "-", 1, "clip refused: the setup information cannot be read"},
      {"setup not JSON", "{endpointURL", 1, "clip refused: the setup information is not JSON"},
      {"setup too large", std::string(64 * 1024 + 1, ' '), 1, "clip refused: the setup information is larger"},
      {"setup without endpoint", "{}", 1, "clip refused: "},
      {"http endpoint", nlohmann::json{{MovieClipHandler::kEndpointUrlKey, "http://127.0.0.1:1/upload/200"}}.dump(), 1,
       "clip refused: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MovieClipHandler::Options options;
    options.container = container_;
    options.session.trust = std::make_shared<platform::TrustStore>(anchors_.string());
    // none.json is never created, so the size lookup in ReadSetupInfo fails and gives the "cannot
    // be read" reason.
    const auto file = c.setup == "-" ? root_ / "none.json" : Setup(c.setup);
    const auto result = RunClipUpload(clip_, file, options);
    EXPECT_EQ(result.ExitStatus, c.status);
    // rfind from position 0 can match only at the start, so this is a prefix test; the cases leave
    // out the rest of a reason, such as the details of a failed exchange.
    EXPECT_EQ(result.Line.rfind(c.line, 0), 0u) << result.Line;
  }
  const auto log = server_->UploadLog();
  // The 200 case runs first, so its PUT opens the log; 3000 is the size of the clip written in
  // SetUp.
  EXPECT_EQ(log.rfind("PUT /upload/200 3000 ", 0), 0u) << log;
  // The whole clip reached the server here too, so this failure comes from the answer and not from
  // the connection.
  EXPECT_NE(log.find("PUT /upload/500 3000 "), std::string::npos) << log;
}

TEST_F(ClipUploadTest, TheProgramTakesTheClipAndItsSetupInformationAsArguments) {
  {
    // The block lets go of this test's store before the program is started on the same settings.
    auto store = std::make_shared<foundation::IosConfigStore>(
        platform::AppGroupDefaults::Open(container_, foundation::IosEnvironment::kAppGroupId));
    store->SetValue(netclient::Startup::kTrustFileKey, anchors_.string());
  }
  // Set before the first start, since a process gets its environment when it starts, and kept
  // until the test ends so that all three runs have it.
  foundation::ScopedEnvironmentVariable group("TARVEX_APP_GROUP_HOME", root_.c_str());
  foundation::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", root_.c_str());
  std::string output;
  foundation::PeerProcess upload({TARVEX_UPLOAD_EXTENSION, "--clip", clip_.string(), "--setup-info",
                                  Setup(EndpointSetup("/upload/201")).string()},
                                 {"/dev/null", true});
  EXPECT_EQ(upload.Finish(&output), 0) << output;
  EXPECT_NE(output.find("clip done: next clip 5.0 s"), std::string::npos) << output;
  EXPECT_EQ(server_->UploadLog().rfind("PUT /upload/201 3000 ", 0), 0u) << server_->UploadLog();

  // The anchors file exists and can be read but lies outside the container, so it is refused as a
  // clip although its setup information is valid.
  foundation::PeerProcess outside({TARVEX_UPLOAD_EXTENSION, "--clip", anchors_.string(), "--setup-info",
                                   Setup(EndpointSetup("/upload/202")).string()},
                                  {"/dev/null", true});
  EXPECT_EQ(outside.Finish(&output), 1) << output;
  EXPECT_NE(output.find("clip refused: "), std::string::npos) << output;
  // No trace of the path in the log: the refusal came before any upload request.
  EXPECT_EQ(server_->UploadLog().find("/upload/202"), std::string::npos);

  // Nothing listens: a status of its own, and the reason, not the success line.
  foundation::PeerProcess failed(
      {TARVEX_UPLOAD_EXTENSION, "--clip", clip_.string(), "--setup-info",
       Setup(nlohmann::json{{MovieClipHandler::kEndpointUrlKey, "https://127.0.0.1:1/upload/203"}}.dump()).string()},
      {"/dev/null", true});
  EXPECT_EQ(failed.Finish(&output), ClipUploadResult::kUploadFailed) << output;
  EXPECT_NE(output.find("clip upload failed: "), std::string::npos) << output;
  EXPECT_EQ(output.find("clip done"), std::string::npos) << output;
}

}  // namespace
}  // namespace tarvex::extensions
