// The main road: the upload extension process shares a synthetic screen over loopback TCP to the test peer's
// viewer, which writes the received video to an Annex B file that Debian's ffmpeg must read and decode. The
// status the extension publishes is read from outside, as a script would: sqlite3 on the app group's store,
// jq on the JSON value.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/platform/ios_environment.h"
#include "foundation/platform/platform_info.h"
#include "foundation/testing/outside_peer.h"
#include "foundation/testing/peer_process.h"
#include "foundation/testing/scoped_environment_variable.h"
#include "host/core/host_session.h"
#include "platform/framesource/synthetic_pattern.h"
#include "platform/pixelbuffer/pixel_buffer.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"
#include "tools/hostentry/host_entry_store.h"
#include "tools/testpeer/testpeer_process.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 160;
constexpr int kHeight = 96;
constexpr uint32_t kSeed = 7;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
constexpr auto kSharing = 3s;

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces and parentheses, the last ')' ends it.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// The lines of the process's memory map whose file name holds `part`.
std::string MappedFiles(pid_t pid, const std::string& part) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string found;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(part) != std::string::npos) found += line + "\n";
  }
  return found;
}

// A command's standard output and error, whole.
std::string Capture(const std::string& command) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("{ " + command + "; } 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return "cannot run " + command;
  std::array<char, 512> chunk;
  while (size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) text.append(chunk.data(), n);
  return text;
}

// The settings document with the one entry, stored through the app's writer as the run command stores it.
// With TLS, the extension trusts the peer's certificate through the user trust file.
void StoreOneEntry(const std::string& scheme, int32_t port, const std::filesystem::path& anchors) {
  host::HostSession::ResetForTesting();
  settings::SettingsController::ResetInstance();
  foundation::IosEnvironment environment;
  environment.Initialize(false);
  tools::HostEntryOptions options;
  options.Address = "127.0.0.1";
  options.Kind = scheme;
  options.Port = port;
  if (scheme == "tls") options.TrustFile = anchors.string();
  tools::StoreHostEntry(options);
  host::HostSession::ResetForTesting();
  settings::SettingsController::ResetInstance();
}

// Frame `index` of the synthetic pattern as planar 4:2:0 (Y, then Cb, then Cr), the layout ffmpeg writes.
std::vector<uint8_t> PatternFrame(uint32_t seed, bool still, int64_t index) {
  std::shared_ptr<platform::PixelBuffer> buffer;
  EXPECT_EQ(
      platform::PixelBuffer::Create(kWidth, kHeight, platform::PixelFormat::kBiPlanar420FullRange, buffer),
      0);
  std::vector<uint8_t> planar(kFrameBytes);
  if (!buffer) return planar;
  platform::PixelBufferLock lock(*buffer, platform::PixelBuffer::kLockWritable);
  platform::SyntheticPattern(kWidth, kHeight, seed, still).Render(index, *buffer);
  const uint8_t* luma = buffer->BaseAddressOfPlane(0);
  const uint8_t* chroma = buffer->BaseAddressOfPlane(1);
  const size_t lumaStride = static_cast<size_t>(buffer->BytesPerRowOfPlane(0));
  const size_t chromaStride = static_cast<size_t>(buffer->BytesPerRowOfPlane(1));
  uint8_t* y = planar.data();
  uint8_t* cb = y + kWidth * kHeight;
  uint8_t* cr = cb + kWidth * kHeight / 4;
  for (int row = 0; row < kHeight; ++row) std::copy_n(luma + row * lumaStride, kWidth, y + row * kWidth);
  for (int row = 0; row < kHeight / 2; ++row) {
    for (int column = 0; column < kWidth / 2; ++column) {
      *cb++ = chroma[row * chromaStride + 2 * column];
      *cr++ = chroma[row * chromaStride + 2 * column + 1];
    }
  }
  return planar;
}

// The PSNR of decoded frames (planar 4:2:0, one after another) against one reference frame, over all three
// planes' samples. The average is taken over the mean squared error of all frames, as ffmpeg's psnr filter
// reports it: never above the mean of the frames' own PSNRs, so one near-perfect frame cannot lift it.
double AveragePsnr(const std::string& decoded, const std::vector<uint8_t>& reference) {
  const size_t frames = decoded.size() / reference.size();
  if (frames == 0) return 0;
  double squares = 0;
  for (size_t frame = 0; frame < frames; ++frame) {
    const auto* samples = reinterpret_cast<const uint8_t*>(decoded.data()) + frame * reference.size();
    for (size_t i = 0; i < reference.size(); ++i) {
      const double difference = static_cast<double>(samples[i]) - reference[i];
      squares += difference * difference;
    }
  }
  const double meanSquare = squares / static_cast<double>(frames * reference.size());
  return meanSquare == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 / meanSquare);
}

struct Road {
  const char* scheme;
  bool still;
};

void PrintTo(const Road& road, std::ostream* out) {
  *out << road.scheme << (road.still ? ", still" : ", moving");
}

class MainRoadTest : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "peer");
    foundation::PlatformInfo::SetCurrent(std::make_shared<settings::FixedPlatformInfo>());
  }
  void TearDown() override {
    foundation::PlatformInfo::SetCurrent(platform_);
    std::filesystem::remove_all(root_);
  }

  // The broadcast status in the app group's store, as a script reads it: "state address scheme port".
  std::string PublishedStatus() const {
    const auto database = groups_ / "group.tarvex.ios" / "group.tarvex.ios.defaults.sqlite";
    std::string line = Capture("sqlite3 -cmd '.timeout 2000' '" + database.string() +
                               "' \"SELECT value FROM defaults WHERE key = 'Shared.BroadcastStatus'\" | "
                               R"jq(jq -r '"\(.state) \(.infoA) \(.infoB) \(.infoValue)"')jq");
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  // Reads the status until it is `expected` or a few seconds passed; answers the last one read.
  std::string AwaitPublishedStatus(const std::string& expected) const {
    std::string status;
    for (int i = 0; i < 30; ++i) {
      status = PublishedStatus();
      if (status == expected) break;
      std::this_thread::sleep_for(100ms);
    }
    return status;
  }

  const std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("tarvex_main_road_" + std::to_string(::getpid()));
  const std::filesystem::path groups_ = root_ / "groups";
  const std::shared_ptr<foundation::PlatformInfo> platform_ = foundation::PlatformInfo::Current();
  foundation::ScopedEnvironmentVariable groupsVariable_{"TARVEX_APP_GROUP_HOME", groups_.c_str()};
  foundation::ScopedEnvironmentVariable configVariable_{"XDG_CONFIG_HOME", (root_ / "config").c_str()};
};

TEST_P(MainRoadTest, TheExtensionSharesASyntheticScreenThatTheViewerWritesAndFfmpegDecodes) {
  const std::string scheme = GetParam().scheme;
  const bool still = GetParam().still;
  TARVEX_REQUIRE_PROGRAM("ffprobe");
  TARVEX_REQUIRE_PROGRAM("ffmpeg");
  TARVEX_REQUIRE_PROGRAM("sqlite3");
  TARVEX_REQUIRE_PROGRAM("jq");
  const auto video = root_ / "received.h264";
  const auto anchors = root_ / "peer-anchors.pem";

  std::vector<std::string> arguments{"--port",       "0",        "--messages",  "--request",
                                     "host-session", "--annexb", video.string()};
  if (scheme == "tls") arguments.insert(arguments.end(), {"--tls", "--anchors-out", anchors.string()});
  tools::PeerProcess peer(arguments, root_ / "peer");
  const int32_t port = peer.Port();
  ASSERT_GT(port, 0) << peer.Output();
  StoreOneEntry(scheme, port, anchors);
  const std::string entry = "127.0.0.1 " + scheme + " " + std::to_string(port);

  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string seed = std::to_string(kSeed);
  std::vector<std::string> command{
      TARVEX_UPLOAD_EXTENSION, "--synthetic", size, "--seed", seed, "--fps", "15"};
  if (still) command.emplace_back("--still");
  {
    foundation::PeerProcess extension(command, {"/dev/null", false});
    extension.DrainOutput();
    ASSERT_TRUE(peer.WaitFor("payload channel")) << peer.Output();
    const auto firstFrame = std::chrono::steady_clock::now();
    // The viewer is served: state 8, with the entry the start page compares.
    EXPECT_EQ(AwaitPublishedStatus("8 " + entry), "8 " + entry);
    // The frames are made in a process of the platform's, as the system's capture makes them.
    const std::vector<pid_t> frameServers = ChildrenOf(extension.Pid());
    EXPECT_EQ(frameServers.size(), 1u);
    // Only the sources that convert frames load XCB and libyuv, and only a log archive libzip: sharing NV12
    // frames maps none of them.
    for (const char* library : {"libxcb", "libyuv", "libzip"}) {
      EXPECT_EQ(MappedFiles(extension.Pid(), library), "") << library;
    }
    std::this_thread::sleep_until(firstFrame + kSharing);
    extension.Signal(SIGTERM);
    for (int i = 0; i < 300 && !extension.HasExited(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(extension.Finish(), 0) << peer.Output();
    for (const pid_t server : frameServers) {
      EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(server))) << "the frame server outlived the extension";
    }
  }
  // Stopped, and written before the process ended: no waiting here.
  EXPECT_EQ(PublishedStatus(), "3 " + entry);

  ASSERT_TRUE(peer.WaitFor("viewer: received ")) << peer.Output();
  const std::string output = peer.Output();
  std::smatch received;
  ASSERT_TRUE(std::regex_search(
      output, received,
      std::regex(R"(viewer: received (\d+) frames, (\d+) key frames, timestamps \d+ to \d+ \((\w+)\))")))
      << output;
  const int frames = std::stoi(received[1]);
  EXPECT_GT(frames, 10) << output;
  EXPECT_GE(std::stoi(received[2]), 1);
  EXPECT_EQ(received[3], "increasing") << output;
  peer.Signal(SIGTERM);
  EXPECT_EQ(peer.Wait(), 0);

  const std::string probe = Capture(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
      video.string() + "'");
  EXPECT_EQ(probe, "h264," + std::to_string(kWidth) + "," + std::to_string(kHeight) + "," +
                       std::to_string(frames) + "\n");
  const std::string decode = Capture("ffmpeg -v error -i '" + video.string() + "' -f null -");
  EXPECT_EQ(decode, "");
  if (!still) return;

  // The source is full-range 4:2:0: ffmpeg writes the decoded frames in that form, converting them if the
  // stream says otherwise.
  const auto raw = root_ / "decoded.yuv";
  EXPECT_EQ(Capture("ffmpeg -v error -i '" + video.string() + "' -f rawvideo -pix_fmt yuvj420p '" +
                    raw.string() + "'"),
            "");
  std::ifstream file(raw, std::ios::binary);
  const std::string decoded{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_EQ(decoded.size(), static_cast<size_t>(frames) * kFrameBytes);
  // A wrong reference must fall well below the bound, or the check would pass on anything.
  struct Reference {
    const char* name;
    std::vector<uint8_t> frame;
    bool matches;
  };
  const Reference references[] = {
      {"the still frame", PatternFrame(kSeed, true, 0), true},
      {"the picture slid as the moving pattern's tenth frame", PatternFrame(kSeed, false, 10), false},
      {"the picture of another seed", PatternFrame(kSeed + 1, true, 0), false},
  };
  for (const auto& reference : references) {
    SCOPED_TRACE(reference.name);
    const double psnr = AveragePsnr(decoded, reference.frame);
    if (reference.matches) {
      EXPECT_GE(psnr, 30.0);
    } else {
      EXPECT_LT(psnr, 30.0);
    }
    std::printf("PSNR against %s: %.2f dB\n", reference.name, psnr);
  }
}

// One line of the extension's frame times: a frame the encoder took.
struct TakenFrame {
  int64_t Number = 0;
  int64_t ReceivedNs = 0;
};

std::vector<TakenFrame> ReadFrameTimes(const std::filesystem::path& file) {
  std::vector<TakenFrame> frames;
  std::ifstream in(file);
  TakenFrame frame;
  int64_t presentation = 0;
  while (in >> frame.Number >> frame.ReceivedNs >> presentation) frames.push_back(frame);
  return frames;
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class MainRoadPauseTest : public MainRoadTest {};

// SIGTSTP pauses the broadcast as the platform pauses it: the frame source stops, so no new source frame
// reaches the encoder (and the viewer) until SIGCONT; the frames come again at once after it, and the
// published status stays the served viewer's throughout.
TEST_F(MainRoadPauseTest, APausedBroadcastTakesNoNewFramesAndResumesAtOnce) {
  TARVEX_REQUIRE_PROGRAM("sqlite3");
  TARVEX_REQUIRE_PROGRAM("jq");
  const auto times = root_ / "frame-times.txt";
  tools::PeerProcess peer({"--port", "0", "--messages", "--request", "host-session"}, root_ / "peer");
  const int32_t port = peer.Port();
  ASSERT_GT(port, 0) << peer.Output();
  StoreOneEntry("tcp", port, std::filesystem::path());
  const std::string entry = "8 127.0.0.1 tcp " + std::to_string(port);

  foundation::PeerProcess extension({TARVEX_UPLOAD_EXTENSION, "--synthetic", "160x96", "--fps", "30",
                                     "--frame-times", times.string()},
                                    {"/dev/null", false});
  ASSERT_TRUE(extension.WaitFor("sharing:", 20s).has_value());
  ASSERT_TRUE(peer.WaitFor("payload channel")) << peer.Output();
  EXPECT_EQ(AwaitPublishedStatus(entry), entry);
  std::this_thread::sleep_for(300ms);  // frames flow

  extension.Signal(SIGTSTP);
  ASSERT_TRUE(extension.WaitFor("paused:", 10s).has_value());
  const int64_t paused = SteadyNs();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(PublishedStatus(), entry);
  const int64_t resumed = SteadyNs();
  extension.Signal(SIGCONT);
  ASSERT_TRUE(extension.WaitFor("resumed:", 10s).has_value());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(PublishedStatus(), entry);
  extension.Signal(SIGTERM);
  EXPECT_EQ(extension.Finish(), 0);

  const auto frames = ReadFrameTimes(times);
  ASSERT_FALSE(frames.empty());
  int64_t lastBefore = 0;
  std::optional<int64_t> firstAfter;
  for (const auto& frame : frames) {
    // A frame received while paused would be one the source delivered during the pause.
    EXPECT_FALSE(frame.ReceivedNs > paused && frame.ReceivedNs < resumed) << "frame " << frame.Number;
    if (frame.ReceivedNs <= paused) lastBefore = std::max(lastBefore, frame.Number);
    if (frame.ReceivedNs >= resumed && !firstAfter) firstAfter = frame.ReceivedNs;
  }
  EXPECT_GT(lastBefore, 0);
  ASSERT_TRUE(firstAfter) << "no frame after the resume";
  EXPECT_LT(*firstAfter - resumed, 200'000'000) << "the first frame after the resume came late";
  peer.Signal(SIGTERM);
  EXPECT_EQ(peer.Wait(), 0);
}

class MainRoadEndTest : public MainRoadTest {
 protected:
  // One broadcast, its far side killed once the viewer is served or not; answers the extension's exit status (-1 for a
  // signal) and puts its standard output in `said`.
  int Broadcast(const std::string& scheme, bool killFarSide, std::string& said) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "peer");
    std::vector<std::string> arguments{"--port", "0", "--messages", "--request", "host-session"};
    // A TLS peer whose certificate the extension was never told to trust: the start fails.
    if (scheme == "tls") arguments.insert(arguments.end(), {"--tls"});
    tools::PeerProcess peer(arguments, root_ / "peer");
    const int32_t port = peer.Port();
    EXPECT_GT(port, 0) << peer.Output();
    StoreOneEntry(scheme, port, std::filesystem::path());  // no trust file
    foundation::PeerProcess extension({TARVEX_UPLOAD_EXTENSION, "--synthetic", "160x96", "--fps", "30"},
                                      {"/dev/null", false});
    if (killFarSide) {
      EXPECT_TRUE(peer.WaitFor("payload channel")) << peer.Output();
      peer.Signal(SIGKILL);
    }
    for (int i = 0; i < 300 && !extension.HasExited(); ++i) std::this_thread::sleep_for(100ms);
    return extension.Finish(&said);
  }
};

// The ends that once lost the extension's last line (a SIGBUS before it, or no line at all): the far side
// killed mid-stream, and a TLS start that the extension does not trust. Each ends with one `ended:` line, run
// after run, and the killed far side with status 1. (An untrusted start still ends with status 0 now and then:
// the host session can close before it reports its failure.)
TEST_F(MainRoadEndTest, AKilledFarSideAndAnUntrustedStartEndWithTheirLine) {
  struct Case {
    const char* name;
    const char* scheme;
    bool killFarSide;
  };
  const Case cases[] = {{"far side killed", "tcp", true}, {"untrusted TLS start", "tls", false}};
  for (const auto& c : cases) {
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
      std::string said;
      const int status = Broadcast(c.scheme, c.killFarSide, said);
      EXPECT_GE(status, 0) << said;  // not ended by a signal
      if (c.killFarSide) {
        EXPECT_EQ(status, 1) << said;
      }
      EXPECT_NE(said.find("ended: "), std::string::npos) << said;
      EXPECT_EQ(said.find("ended: "), said.rfind("ended: ")) << said;
      const auto sharing = said.find("sharing:");
      if (sharing != std::string::npos) {
        EXPECT_LT(sharing, said.find("ended: ")) << said;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OverLoopback, MainRoadTest,
                         ::testing::Values(Road{"tcp", false}, Road{"tcp", true}, Road{"tls", false},
                                           Road{"tls", true}),
                         [](const auto& info) {
                           return std::string(info.param.scheme) + (info.param.still ? "_still" : "_moving");
                         });

}  // namespace
}  // namespace tarvex
