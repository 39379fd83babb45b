// The main road: the upload extension process shares a synthetic screen over loopback TCP to the test peer's
// viewer, which writes the received video to an Annex B file that Debian's ffmpeg must read and decode.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/platform/ios_environment.h"
#include "foundation/platform/platform_info.h"
#include "foundation/testing/outside_peer.h"
#include "foundation/testing/peer_process.h"
#include "foundation/testing/scoped_environment_variable.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "netclient/connection/startup.h"
#include "settings/testing/settings_test_environment.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"
#include "tools/testpeer/testpeer_process.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 160;
constexpr int kHeight = 96;

// A command's standard output and error, whole.
std::string Capture(const std::string& command) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return "cannot run " + command;
  std::array<char, 512> chunk;
  while (size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) text.append(chunk.data(), n);
  return text;
}

// The app's way to store its settings: the entry goes into the settings controller and the shared store
// writes the whole document to the app group, where the extension reads it. With TLS, the extension trusts
// the peer's certificate through the user trust file.
void StoreOneEntry(const std::string& scheme, int32_t port, const std::filesystem::path& anchors) {
  host::HostSession::ResetForTesting();
  settings::SettingsController::ResetInstance();
  foundation::IosEnvironment environment;
  environment.Initialize(false);
  if (scheme == "tls") {
    foundation::IosEnvironment::AppGroupStore()->SetValue(std::string(netclient::Startup::kTrustFileKey),
                                                          anchors.string());
  }
  host::HostSession::Initialize(foundation::IosEnvironment::AppGroupStore(), 2, 7, 0, false);
  const auto controller = settings::SettingsController::Instance();
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetInstanceId("entry-0");
  entry->SetText1("127.0.0.1");
  entry->SetHost(scheme);
  entry->SetPort(port);
  controller->HostEntries()->Insert(0, entry);
  host::HostSession::SharedStore()->SaveHostSettings(*controller);
  host::HostSession::ResetForTesting();
  settings::SettingsController::ResetInstance();
}

class MainRoadTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MainRoadTest, TheExtensionSharesASyntheticScreenThatTheViewerWritesAndFfmpegDecodes) {
  const std::string scheme = GetParam();
  TARVEX_REQUIRE_PROGRAM("ffprobe");
  TARVEX_REQUIRE_PROGRAM("ffmpeg");
  const auto root = std::filesystem::temp_directory_path() / ("tarvex_main_road_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "peer");
  foundation::ScopedEnvironmentVariable groups("TARVEX_APP_GROUP_HOME", (root / "groups").c_str());
  foundation::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", (root / "config").c_str());
  const auto platform = foundation::PlatformInfo::Current();
  foundation::PlatformInfo::SetCurrent(std::make_shared<settings::FixedPlatformInfo>());
  const auto video = root / "received.h264";
  const auto anchors = root / "peer-anchors.pem";

  std::vector<std::string> arguments{"--port", "0", "--messages", "--request", "host-session", "--annexb",
                                     video.string()};
  if (scheme == "tls") arguments.insert(arguments.end(), {"--tls", "--anchors-out", anchors.string()});
  tools::PeerProcess peer(arguments, root / "peer");
  const int32_t port = peer.Port();
  ASSERT_GT(port, 0) << peer.Output();
  StoreOneEntry(scheme, port, anchors);

  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  {
    foundation::PeerProcess extension({TARVEX_UPLOAD_EXTENSION, "--synthetic", size, "--fps", "15"},
                                      {"/dev/null", false});
    extension.DrainOutput();
    // A few seconds of sharing once the first frame arrived.
    ASSERT_TRUE(peer.WaitFor("payload channel")) << peer.Output();
    std::this_thread::sleep_for(3s);
    extension.Signal(SIGTERM);
    int status = -1;
    for (int i = 0; i < 300 && !extension.HasExited(); ++i) std::this_thread::sleep_for(100ms);
    status = extension.Finish();
    EXPECT_EQ(status, 0) << peer.Output();
  }
  ASSERT_TRUE(peer.WaitFor("viewer: received ")) << peer.Output();
  const std::string output = peer.Output();
  std::smatch received;
  ASSERT_TRUE(std::regex_search(output, received,
                                std::regex(R"(viewer: received (\d+) frames, (\d+) key frames, timestamps \d+ to \d+ \((\w+)\))")))
      << output;
  const int frames = std::stoi(received[1]);
  EXPECT_GT(frames, 10) << output;
  EXPECT_GE(std::stoi(received[2]), 1);
  EXPECT_EQ(received[3], "increasing") << output;
  peer.Signal(SIGTERM);
  EXPECT_EQ(peer.Wait(), 0);

  const std::string probe = Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                                    video.string() + "'");
  EXPECT_EQ(probe, "h264," + std::to_string(kWidth) + "," + std::to_string(kHeight) + "," + std::to_string(frames) +
                       "\n");
  const std::string decode = Capture("ffmpeg -v error -i '" + video.string() + "' -f null -");
  EXPECT_EQ(decode, "");

  foundation::PlatformInfo::SetCurrent(platform);
  std::filesystem::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(OverLoopback, MainRoadTest, ::testing::Values("tcp", "tls"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tarvex
