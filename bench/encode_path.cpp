// The screen's encode path against the library alone, on one sequence of synthetic 1170x2532 NV12 frames.
//
// Ours: FrameEncoder.EncodeFrame through the x264 compression session (its own thread) and the conversion to
// an Annex B payload record, timed from the call until FrameReady is raised. Bare: x264_encoder_encode of the
// same frames with the same parameters (the session's own), called directly on this thread.
//
// (1) Time: both encoders open in one run, each encoding the whole sequence in order, taking turns every 30
//     frames (which side goes first alternates). Per round the ratio of the two median per-frame times.
// (2) Memory: each side alone in a child process of its own, one after the other, over the same frames; the
//     peak RSS comes from wait4.
// Prints bare_ms/path_ms (medians over all frames), bare_rss_mb, path_rss_mb, and last `ratio: X.XX`: the
// median of the per-round ratios, ours over bare (goal <= 1.05; path_rss_mb goal <= bare_rss_mb + 15).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "extensions/upload/frame_encoder.h"
#include "host/core/video_quality.h"
#include "platform/compression/x264_compression_session.h"
#include "platform/compression/x264_parameters.h"
#include "platform/framesource/synthetic_pattern.h"
#include "platform/pixelbuffer/pixel_buffer.h"
#include "platform/pixelbuffer/sample_buffer.h"
#include "bench/median.h"

namespace {

using tarvex::bench::Median;

using namespace tarvex;
using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 1170;
constexpr int32_t kHeight = 2532;
constexpr int32_t kLevel = 4;  // the top of the ladder: the most bytes per frame to convert
constexpr int kRoundFrames = 30;
constexpr int kDefaultFrames = 300;
constexpr int kMemoryFrames = 90;
constexpr auto kFormat = platform::PixelFormat::kBiPlanar420FullRange;

platform::MediaTime FrameTime(int index) { return {int64_t{index} * 1000 / 30, 1000}; }

std::shared_ptr<platform::PixelBuffer> NewFrame() {
  std::shared_ptr<platform::PixelBuffer> frame;
  if (platform::PixelBuffer::Create(kWidth, kHeight, kFormat, frame) != 0) throw std::runtime_error("no frame");
  return frame;
}

void Render(const platform::SyntheticPattern& pattern, int index, platform::PixelBuffer& frame) {
  platform::PixelBufferLock lock(frame, platform::PixelBuffer::kLockWritable);
  pattern.Render(index, frame);
}

// The library with the session's parameters, encoding on the caller's thread.
class BareEncoder {
 public:
  BareEncoder() {
    platform::X264StreamSettings settings;
    settings.Width = kWidth;
    settings.Height = kHeight;
    settings.FullRange = true;
    settings.FrameRate = 30;
    settings.MaxKeyFrameInterval = extensions::FrameEncoder::kMaxKeyFrameInterval;
    settings.AverageBitRate = host::QualityBitRates::BitRate(kLevel);
    x264_param_t param;
    if (!platform::FillX264Parameters(settings, param)) throw std::runtime_error("x264 parameters refused");
    encoder_ = x264_encoder_open(&param);
    if (!encoder_) throw std::runtime_error("x264 did not open");
  }
  ~BareEncoder() { x264_encoder_close(encoder_); }

  double EncodeMs(platform::PixelBuffer& frame, int index) {
    const auto start = Clock::now();
    platform::PixelBufferLock lock(frame, platform::PixelBuffer::kLockReadOnly);
    x264_picture_t picture;
    platform::FillX264Picture(frame, FrameTime(index).Value, picture);
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    x264_picture_t encoded;
    const int size = x264_encoder_encode(encoder_, &nals, &nalCount, &picture, &encoded);
    const auto end = Clock::now();
    if (size <= 0) throw std::runtime_error("x264 gave no frame");
    bytes_ += size;
    return std::chrono::duration<double, std::milli>(end - start).count();
  }

 private:
  x264_t* encoder_ = nullptr;
  int64_t bytes_ = 0;
};

// The product's path: frame encoder over the x264 compression session, until FrameReady.
class PathEncoder {
 public:
  PathEncoder() : encoder_(host::VideoQuality(kLevel), &platform::X264CompressionSession::Create) {
    encoder_.FrameReady.Subscribe([this](const extensions::EncoderRecordEventArgs& args) {
      const auto end = Clock::now();
      std::lock_guard lock(mutex_);
      readyAt_ = end;
      ++ready_;
      done_.notify_one();
    });
  }
  ~PathEncoder() { encoder_.Close(false); }

  double EncodeMs(const std::shared_ptr<platform::PixelBuffer>& frame, int index) {
    auto sample = platform::SampleBuffer::ForImage(frame, FrameTime(index));
    std::unique_lock lock(mutex_);
    const int64_t target = ready_ + 1;
    lock.unlock();
    const auto start = Clock::now();
    encoder_.EncodeFrame(*sample, 1, FrameTime(index));
    lock.lock();
    if (!done_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_ >= target; })) {
      throw std::runtime_error("no frame from the encode path");
    }
    return std::chrono::duration<double, std::milli>(readyAt_ - start).count();
  }

 private:
  extensions::FrameEncoder encoder_;
  std::mutex mutex_;
  std::condition_variable done_;
  int64_t ready_ = 0;
  Clock::time_point readyAt_;
};

// One side alone, for its peak memory: the encoder, the pattern and the frames the platform would hand over.
int RunChild(const std::string& side, int frames) {
  const platform::SyntheticPattern pattern(kWidth, kHeight);
  if (side == "bare") {
    BareEncoder bare;
    auto frame = NewFrame();
    for (int i = 0; i < frames; ++i) {
      Render(pattern, i, *frame);
      bare.EncodeMs(*frame, i);
    }
    return 0;
  }
  PathEncoder path;
  std::shared_ptr<platform::PixelBuffer> pair[2] = {NewFrame(), NewFrame()};
  for (int i = 0; i < frames; ++i) {
    Render(pattern, i, *pair[i % 2]);
    path.EncodeMs(pair[i % 2], i);
  }
  return 0;
}

// Peak RSS in MB of one child run of `side`.
double ChildPeakMb(const char* self, const std::string& side) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const std::string sideArg = "--child=" + side;
    const std::string framesArg = "--child-frames=" + std::to_string(kMemoryFrames);
    execl("/proc/self/exe", self, sideArg.c_str(), framesArg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("child " + side + " failed");
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

}  // namespace

int main(int argc, char** argv) {
  std::string child;
  int frames = kDefaultFrames;
  int childFrames = kMemoryFrames;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--child=", 0) == 0) child = arg.substr(8);
    if (arg.rfind("--child-frames=", 0) == 0) childFrames = std::atoi(arg.c_str() + 15);
    if (arg.rfind("--frames=", 0) == 0) frames = std::max(kRoundFrames, std::atoi(arg.c_str() + 9));
  }
  if (!child.empty()) return RunChild(child, childFrames);
  std::vector<char*> benchmarkArgs;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frames=", 9) != 0) benchmarkArgs.push_back(argv[i]);
  }
  int benchmarkArgc = static_cast<int>(benchmarkArgs.size());
  benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());
  if (benchmark::ReportUnrecognizedArguments(benchmarkArgc, benchmarkArgs.data())) return 1;

  std::vector<double> ratios;
  std::vector<double> bareAll;
  std::vector<double> pathAll;
  {
    const platform::SyntheticPattern pattern(kWidth, kHeight);
    BareEncoder bare;
    PathEncoder path;
    auto bareFrame = NewFrame();
    std::shared_ptr<platform::PixelBuffer> pathFrames[2] = {NewFrame(), NewFrame()};
    int pathNext = 0;
    const int rounds = frames / kRoundFrames;
    for (int round = 0; round < rounds; ++round) {
      std::vector<double> bareMs;
      std::vector<double> pathMs;
      auto runBare = [&] {
        for (int i = round * kRoundFrames; i < (round + 1) * kRoundFrames; ++i) {
          Render(pattern, i, *bareFrame);
          bareMs.push_back(bare.EncodeMs(*bareFrame, i));
        }
      };
      auto runPath = [&] {
        for (int i = round * kRoundFrames; i < (round + 1) * kRoundFrames; ++i) {
          const auto& frame = pathFrames[pathNext++ % 2];
          Render(pattern, i, *frame);
          pathMs.push_back(path.EncodeMs(frame, i));
        }
      };
      if (round % 2 == 0) {
        runPath();
        runBare();
      } else {
        runBare();
        runPath();
      }
      ratios.push_back(Median(pathMs) / Median(bareMs));
      bareAll.insert(bareAll.end(), bareMs.begin(), bareMs.end());
      pathAll.insert(pathAll.end(), pathMs.begin(), pathMs.end());
    }
  }
  std::printf("frames: %d of %dx%d, level %d, %zu rounds of %d\n", frames, kWidth, kHeight, kLevel,
              ratios.size(), kRoundFrames);
  std::printf("round ratios:");
  for (const double r : ratios) std::printf(" %.2f", r);
  std::printf("\n");
  std::printf("bare_ms: %.2f (median per frame)\n", Median(bareAll));
  std::printf("path_ms: %.2f (median per frame)\n", Median(pathAll));

  const double bareRss = ChildPeakMb(argv[0], "bare");
  const double pathRss = ChildPeakMb(argv[0], "path");
  std::printf("bare_rss_mb: %.1f\n", bareRss);
  std::printf("path_rss_mb: %.1f\n", pathRss);
  std::printf("ratio: %.2f\n", Median(ratios));
  return 0;
}
