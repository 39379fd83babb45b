// The main road, frame in to the last byte of its payload record at the viewer, against the bare encoder, on
// synthetic 1170x2532 NV12 frames (the extension's default source; no down-scaling).
//
// Each round has two phases that never overlap (which goes first alternates from round to round):
// (1) Bare: main_road_bare, a process holding only the encoder library and one input frame, encodes the frames
//     0..N-1 with the extension's settings (the parameters of its compression session, the bit rate of the
//     quality level the shared store gives the extension, key frames at most 21 apart). This process renders
//     the frames and pipes them in; the child times each x264_encoder_encode call. Its peak RSS is
//     bare_rss_mb.
// (2) Road: the real extension process (tarvex_upload_extension, synthetic source, the same frames at
//     30 fps) shares to the test peer's viewer over loopback TCP, for an entry stored as the app stores it.
//     The extension writes, per frame the encoder takes, the CLOCK_MONOTONIC time at which ProcessSampleBuffer
//     received it (--frame-times); the viewer prints the CLOCK_MONOTONIC time at which it had the last byte of
//     each payload record (--read-times). Latency is the difference, joined on the presentation time. Frames
//     within the first second after the first payload are left out (start-up). The process's peak RSS
//     (VmHWM over its whole life, from wait4) is peak_rss_mb.
// With --keep, each round's folder keeps both processes' memory maps (bare.smaps, extension.smaps) for a
// side-by-side look at where the difference is. With --paced-bare, each round has a third phase between the
// other two, the bare encoder again but starting each encode on the next 1/30 s as frames reach the extension:
// a diagnostic of what the idle time between frames costs the encode itself (on a virtual machine whose idle
// CPUs are handed back to the host it can be a fifth of the encode), printed as the paced encode over the
// back-to-back one, the ratio a road that added nothing to the encode would have; the ratio stays over the
// back-to-back encoder.
// Prints per round the figures and a VmHWM breakdown of the extension, then the frames sent (fed to the
// extension in the measured window) and dropped (fed but never received by the viewer), bare_rss_mb and
// peak_rss_mb (the largest of the rounds), and last `ratio: X.XX`: the median over rounds of median latency
// over median bare encode time, then `failed_starts: N`: rounds whose broadcast did not reach the viewer
// within the start wait, or reached it only after the extension's host session failed to start in time. A
// failed start is never retried; a run with one exits with status 1. Goals: peak_rss_mb <= bare_rss_mb + 15,
// ratio <= 1.15, at most one frame in ten dropped, no failed start.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/median.h"
#include "extensions/upload/frame_encoder.h"
#include "foundation/platform/ios_environment.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "host/core/video_quality.h"
#include "netclient/connection/startup.h"
#include "platform/framesource/synthetic_pattern.h"
#include "platform/pixelbuffer/pixel_buffer.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"
#include "tools/testpeer/testpeer_process.h"

extern char** environ;

namespace {

using namespace tarvex;
using namespace std::chrono_literals;
using bench::Median;
using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 1170;
constexpr int32_t kHeight = 2532;
constexpr int kFramesPerSecond = 30;
constexpr auto kWarmUp = 1s;
constexpr auto kFormat = platform::PixelFormat::kBiPlanar420FullRange;

double Mb(long kib) { return static_cast<double>(kib) / 1024.0; }

// ---- the bare encoder, in its own process ---------------------------------------------------------------

// A child process with pipes to its stdin and from its stdout.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its stdin
  int out = -1;  // its stdout
};

Child Spawn(const std::vector<std::string>& arguments, bool pipes, const std::string& outputFile = "") {
  int toChild[2] = {-1, -1};
  int fromChild[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipes) {
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child;
  const int error = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
  if (pipes) {
    ::close(toChild[0]);
    ::close(fromChild[1]);
    child.in = toChild[1];
    child.out = fromChild[0];
  }
  return child;
}

// The child's exit status and peak RSS in KiB; throws when it failed.
long Reap(pid_t pid, const std::string& what) {
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait for " + what);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(what + " failed (status " + std::to_string(status) + ")");
  }
  return usage.ru_maxrss;  // the process's VmHWM when it ended, in KiB
}

struct BareResult {
  std::vector<double> EncodeMs;
  double RssMb = 0;
  std::string Breakdown;
};

// The bare encoder leaves a copy of its memory map in the round's folder, beside the extension's (back to back
// only: the paced run is there for its times).
BareResult RunBare(const std::filesystem::path& root, int frames, int32_t level, bool paced = false) {
  // The extension's frame rate is the quality's, 30.
  static_assert(kFramesPerSecond == 30);
  std::filesystem::create_directories(root);
  std::vector<std::string> arguments{TARVEX_MAIN_ROAD_BARE};
  if (paced) arguments.push_back("--paced");
  for (const auto& argument : {std::to_string(frames), std::to_string(host::QualityBitRates::BitRate(level)),
                               std::to_string(extensions::FrameEncoder::kMaxKeyFrameInterval)}) {
    arguments.push_back(argument);
  }
  if (!paced) arguments.push_back((root / "bare.smaps").string());
  Child child = Spawn(arguments, true);
  std::thread feeder([&] {
    const platform::SyntheticPattern pattern(kWidth, kHeight);
    std::shared_ptr<platform::PixelBuffer> frame;
    platform::PixelBuffer::Create(kWidth, kHeight, kFormat, frame);
    std::vector<uint8_t> packed(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    for (int index = 0; index < frames; ++index) {
      platform::PixelBufferLock lock(*frame, platform::PixelBuffer::kLockWritable);
      pattern.Render(index, *frame);
      uint8_t* out = packed.data();
      for (int plane = 0; plane < 2; ++plane) {
        const uint8_t* base = frame->BaseAddressOfPlane(plane);
        const size_t stride = static_cast<size_t>(frame->BytesPerRowOfPlane(plane));
        for (int row = 0; row < (plane == 0 ? kHeight : kHeight / 2); ++row) {
          out = std::copy_n(base + row * stride, kWidth, out);
        }
      }
      for (size_t done = 0; done < packed.size();) {
        const ssize_t n = ::write(child.in, packed.data() + done, packed.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
    }
  });
  BareResult result;
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(child.out, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  feeder.join();
  ::close(child.in);
  ::close(child.out);
  result.RssMb = Mb(Reap(child.pid, "the bare encoder"));
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (std::isdigit(static_cast<unsigned char>(line[0]))) {
      result.EncodeMs.push_back(std::stod(line));
    } else {
      const size_t colon = line.find(':');
      char part[64];
      std::snprintf(part, sizeof part, "%s%s %.1f", result.Breakdown.empty() ? "" : ", ",
                    line.substr(0, colon).c_str(), Mb(std::atol(line.c_str() + colon + 1)));
      result.Breakdown += part;
    }
  }
  if (static_cast<int>(result.EncodeMs.size()) != frames) throw std::runtime_error("the bare encoder lost frames");
  return result;
}

// ---- the extension process serving the test viewer ------------------------------------------------------

// The app's way to keep a host entry: into the settings controller, and the shared store writes the document.
int32_t StoreEntryAndReadQualityLevel(int32_t port) {
  host::HostSession::Initialize(foundation::IosEnvironment::AppGroupStore(), 2, 7, 0, false);
  const auto controller = settings::SettingsController::Instance();
  controller->HostEntries()->Clear();
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetInstanceId("entry-0");
  entry->SetText1("127.0.0.1");
  entry->SetHost("tcp");
  entry->SetPort(port);
  controller->HostEntries()->Insert(0, entry);
  host::HostSession::SharedStore()->SaveHostSettings(*controller);
  return host::HostSession::SharedStore()->Quality().Level;
}

std::map<std::string, long> StatusKib(pid_t pid) {
  std::map<std::string, long> values;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.find(" kB") == std::string::npos) continue;
    values[line.substr(0, colon)] = std::atol(line.c_str() + colon + 1);
  }
  return values;
}

struct RoadResult {
  // The broadcast did not reach a served viewer within the start wait (or the extension reported that its
  // host session did not start in time): the round has no figures and counts as a failed start.
  bool StartFailed = false;
  std::vector<double> LatencyMs;
  int64_t Fed = 0;
  int64_t Received = 0;
  int64_t Resent = 0;
  double RssMb = 0;
  std::string Breakdown;
};

RoadResult RunRoad(const std::filesystem::path& root, int seconds) {
  std::filesystem::create_directories(root / "peer");
  const auto times = root / "frame-times.txt";
  tools::PeerProcess peer({"--port", "0", "--messages", "--request", "host-session", "--read-times"}, root / "peer");
  const int32_t port = peer.Port();
  if (port <= 0) throw std::runtime_error("the test peer did not listen: " + peer.Output());
  StoreEntryAndReadQualityLevel(port);

  Child extension = Spawn({TARVEX_UPLOAD_EXTENSION, "--synthetic", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                           "--fps", std::to_string(kFramesPerSecond), "--frame-times", times.string()},
                          false, (root / "extension.out").string());
  if (!peer.WaitFor("payload channel")) {
    ::kill(extension.pid, SIGKILL);
    ::waitpid(extension.pid, nullptr, 0);
    std::ofstream(root / "peer.out") << peer.Output();
    std::fprintf(stderr, "main_road: a failed start: no payload reached the viewer (see %s)\n", root.c_str());
    RoadResult failed;
    failed.StartFailed = true;
    return failed;
  }
  const timespec firstPayload = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
  }();
  std::this_thread::sleep_for(std::chrono::seconds(seconds) + kWarmUp);
  const auto status = StatusKib(extension.pid);
  // For a look at where the memory is, when the run's folder is kept (--keep).
  {
    std::ifstream smaps("/proc/" + std::to_string(extension.pid) + "/smaps");
    std::ofstream(root / "extension.smaps") << smaps.rdbuf();
  }
  ::kill(extension.pid, SIGTERM);
  RoadResult result;
  result.RssMb = Mb(Reap(extension.pid, "the extension process"));
  char breakdown[256];
  std::snprintf(breakdown, sizeof breakdown, "VmHWM %.1f, VmRSS %.1f (anon %.1f, file %.1f, shmem %.1f) MB before the stop",
                Mb(status.count("VmHWM") ? status.at("VmHWM") : 0), Mb(status.count("VmRSS") ? status.at("VmRSS") : 0),
                Mb(status.count("RssAnon") ? status.at("RssAnon") : 0),
                Mb(status.count("RssFile") ? status.at("RssFile") : 0),
                Mb(status.count("RssShmem") ? status.at("RssShmem") : 0));
  result.Breakdown = breakdown;
  if (!peer.WaitFor("viewer: received ")) throw std::runtime_error("the viewer's stream did not end");
  const std::string output = peer.Output();
  std::ofstream(root / "peer.out") << output;  // with --keep, for a look at the viewer's side
  peer.Signal(SIGTERM);
  peer.Wait();

  // Payload timestamp (us) -> the time its last byte was read.
  std::map<int64_t, int64_t> readAt;
  const std::regex payload(R"(payload channel \d+, flags 0x[0-9A-F]+, timestamp (\d+), \d+ bytes, read at (\d+) ns)");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), payload); it != std::sregex_iterator(); ++it) {
    readAt.emplace(std::stoll((*it)[1]), std::stoll((*it)[2]));
  }
  const int64_t windowStart =
      int64_t{firstPayload.tv_sec} * 1000000000 + firstPayload.tv_nsec +
      std::chrono::duration_cast<std::chrono::nanoseconds>(kWarmUp).count();
  std::ifstream sent(times);
  std::set<int64_t> received;
  std::set<int64_t> seen;
  int64_t first = -1;
  int64_t last = -1;
  for (int64_t number, receivedNs, ms; sent >> number >> receivedNs >> ms;) {
    if (receivedNs < windowStart) continue;
    const auto read = readAt.find(ms * 1000);
    if (read == readAt.end()) continue;  // stopped before it arrived, or lost: counted below
    if (!seen.insert(number).second) {
      ++result.Resent;
      continue;
    }
    if (first < 0) first = number;
    last = number;
    received.insert(number);
    result.LatencyMs.push_back(static_cast<double>(read->second - receivedNs) / 1e6);
  }
  if (received.empty()) throw std::runtime_error("no frame of the window reached the viewer");
  // A start that succeeded only at a later attempt is a failed start too, never a silent retry.
  {
    std::ifstream extensionOut(root / "extension.out");
    const std::string text((std::istreambuf_iterator<char>(extensionOut)), std::istreambuf_iterator<char>());
    if (text.find("did not start in time") != std::string::npos) result.StartFailed = true;
  }
  result.Fed = last - first + 1;
  result.Received = static_cast<int64_t>(received.size());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 15;
  int rounds = 3;
  bool keep = false;
  bool pacedBare = false;
  std::vector<char*> benchmarkArgs;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) seconds = std::max(2, std::atoi(arg.c_str() + 10));
    else if (arg == "--keep") keep = true;
    else if (arg == "--paced-bare") pacedBare = true;
    else if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(arg.c_str() + 9));
    else benchmarkArgs.push_back(argv[i]);
  }
  int benchmarkArgc = static_cast<int>(benchmarkArgs.size());
  benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());
  if (benchmark::ReportUnrecognizedArguments(benchmarkArgc, benchmarkArgs.data())) return 1;

  // Every store of this run (the app group the extension reads, the peer's) lives in a folder of its own.
  const auto root = std::filesystem::temp_directory_path() / ("tarvex_main_road_bench_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  ::setenv("TARVEX_APP_GROUP_HOME", (root / "groups").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

  try {
    foundation::IosEnvironment environment;
    netclient::Startup::Start(environment, false);
    const int32_t level = StoreEntryAndReadQualityLevel(1);
    // The frames the extension is fed in one phase, with its start-up and warm-up.
    const int frames = (seconds + 5) * kFramesPerSecond;
    std::printf("main road at %dx%d, %d fps, quality level %d (%d bit/s), %d s per round, %d rounds\n", kWidth, kHeight,
                kFramesPerSecond, level, host::QualityBitRates::BitRate(level), seconds, rounds);

    std::vector<double> ratios;
    std::vector<double> pacedRatios;
    std::vector<double> pacingCosts;
    double bareRss = 0;
    double peakRss = 0;
    int64_t fed = 0;
    int64_t dropped = 0;
    int failedStarts = 0;
    for (int round = 0; round < rounds; ++round) {
      BareResult bare;
      RoadResult road;
      const auto roadRoot = root / ("round" + std::to_string(round));
      // The paced phase, when asked for, runs between the other two, so that neither of them always sits
      // next to it.
      double pacedMs = 0;
      const auto runPaced = [&] {
        if (pacedBare) pacedMs = Median(RunBare(roadRoot, frames, level, true).EncodeMs);
      };
      if (round % 2 == 0) {
        bare = RunBare(roadRoot, frames, level);
        runPaced();
        road = RunRoad(roadRoot, seconds);
      } else {
        road = RunRoad(roadRoot, seconds);
        runPaced();
        bare = RunBare(roadRoot, frames, level);
      }
      if (road.StartFailed) ++failedStarts;
      if (road.LatencyMs.empty()) {
        std::printf("round %d: the broadcast did not start\n", round + 1);
        std::fflush(stdout);
        continue;
      }
      const double bareMs = Median(bare.EncodeMs);
      const double latencyMs = Median(road.LatencyMs);
      ratios.push_back(latencyMs / bareMs);
      std::string paced;
      if (pacedBare) {
        pacedRatios.push_back(latencyMs / pacedMs);
        pacingCosts.push_back(pacedMs / bareMs);
        char text[160];
        std::snprintf(text, sizeof text, "; paced bare encode %.2f ms (%.2f of the bare encode), latency over it %.2f",
                      pacedMs, pacingCosts.back(), pacedRatios.back());
        paced = text;
      }
      bareRss = std::max(bareRss, bare.RssMb);
      peakRss = std::max(peakRss, road.RssMb);
      fed += road.Fed;
      dropped += road.Fed - road.Received;
      std::printf(
          "round %d (%s first): bare encode %.2f ms (median of %zu), latency %.2f ms (median of %zu; p90 %.2f), "
          "ratio %.2f%s; sent %lld, dropped %lld, resent %lld; bare %.1f MB (%s MB at its end), extension %.1f MB "
          "(%s)\n",
          round + 1, round % 2 == 0 ? "bare" : "extension", bareMs, bare.EncodeMs.size(), latencyMs,
          road.LatencyMs.size(),
          [&] {
            auto sorted = road.LatencyMs;
            std::sort(sorted.begin(), sorted.end());
            return sorted[sorted.size() * 9 / 10];
          }(),
          ratios.back(), paced.c_str(), static_cast<long long>(road.Fed),
          static_cast<long long>(road.Fed - road.Received), static_cast<long long>(road.Resent), bare.RssMb,
          bare.Breakdown.c_str(), road.RssMb, road.Breakdown.c_str());
      std::fflush(stdout);
    }
    std::printf("frames sent: %lld\n", static_cast<long long>(fed));
    std::printf("frames dropped: %lld\n", static_cast<long long>(dropped));
    std::printf("bare_rss_mb: %.1f\n", bareRss);
    std::printf("peak_rss_mb: %.1f\n", peakRss);
    if (pacedBare && !pacingCosts.empty()) {
      // What a road that added nothing to the encode would print as its ratio.
      std::printf("paced bare encode over the bare encode (diagnostic): %.2f\n", Median(pacingCosts));
      std::printf("latency over the paced bare encoder (diagnostic): %.2f\n", Median(pacedRatios));
    }
    if (!ratios.empty()) std::printf("ratio: %.2f\n", Median(ratios));
    std::printf("failed_starts: %d\n", failedStarts);
    if (failedStarts > 0) {
      if (!keep) std::filesystem::remove_all(root);
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "main_road: %s\n", error.what());
    if (!keep) std::filesystem::remove_all(root);
    return 1;
  }
  if (keep) std::printf("kept: %s\n", root.c_str());
  else std::filesystem::remove_all(root);
  return 0;
}
