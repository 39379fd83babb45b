// The bare encoder of the main road benchmark, a process of its own holding only the encoder library and one
// input frame: main_road_bare [--paced] FRAMES BITRATE KEYINT [SMAPS] reads FRAMES tightly packed 1170x2532
// NV12 frames from stdin into its one frame and encodes each with the extension's settings (its compression
// session's parameters at 30 fps, BITRATE bit/s, key frames at most KEYINT apart). Writes one line per frame with
// the time of the x264_encoder_encode call in ms, then its VmHWM, RssAnon and RssFile lines; with SMAPS, a copy
// of its /proc/self/smaps in that file after the last frame, for a side-by-side look with the extension's.
// Frames are encoded back to back, the encoder's best case; --paced starts each encode on the next 1/30 s
// instead, as frames reach the extension, to show what the idle time between frames costs the encode itself.
#include <cstdint>  // x264.h needs the fixed-width types first
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include <x264.h>

#include "platform/compression/x264_parameters.h"
#include "platform/pixelbuffer/pixel_buffer.h"

namespace {

using namespace tarvex;
using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 1170;
constexpr int32_t kHeight = 2532;
constexpr int kFramesPerSecond = 30;

int Run(int frames, int32_t bitRate, int32_t keyFrameInterval, const char* smapsCopy, bool paced) {
  std::shared_ptr<platform::PixelBuffer> frame;
  if (platform::PixelBuffer::Create(kWidth, kHeight, platform::PixelFormat::kBiPlanar420FullRange, frame) != 0) {
    return 3;
  }
  platform::X264StreamSettings settings;
  settings.Width = kWidth;
  settings.Height = kHeight;
  settings.FullRange = true;
  settings.FrameRate = kFramesPerSecond;
  settings.MaxKeyFrameInterval = keyFrameInterval;
  settings.AverageBitRate = bitRate;
  x264_param_t param;
  if (!platform::FillX264Parameters(settings, param)) return 4;
  x264_t* encoder = x264_encoder_open(&param);
  if (!encoder) return 5;
  auto due = Clock::now();
  for (int index = 0; index < frames; ++index) {
    {
      platform::PixelBufferLock lock(*frame, platform::PixelBuffer::kLockWritable);
      for (int plane = 0; plane < 2; ++plane) {
        uint8_t* base = frame->BaseAddressOfPlane(plane);
        const size_t stride = static_cast<size_t>(frame->BytesPerRowOfPlane(plane));
        const int rows = plane == 0 ? kHeight : kHeight / 2;
        for (int row = 0; row < rows; ++row) {
          if (std::fread(base + row * stride, 1, kWidth, stdin) != static_cast<size_t>(kWidth)) return 6;
        }
      }
    }
    if (paced) {
      due += std::chrono::microseconds(1000000 / kFramesPerSecond);
      std::this_thread::sleep_until(due);
    }
    const auto start = Clock::now();
    platform::PixelBufferLock lock(*frame, platform::PixelBuffer::kLockReadOnly);
    x264_picture_t picture;
    platform::FillX264Picture(*frame, int64_t{index} * 1000 / kFramesPerSecond, picture);
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    x264_picture_t encoded;
    const int size = x264_encoder_encode(encoder, &nals, &nalCount, &picture, &encoded);
    const auto end = Clock::now();
    if (size < 0) return 7;
    std::printf("%.3f\n", std::chrono::duration<double, std::milli>(end - start).count());
  }
  // Where the peak stands, before the encoder goes.
  if (smapsCopy != nullptr) {
    FILE* in = std::fopen("/proc/self/smaps", "r");
    FILE* out = std::fopen(smapsCopy, "w");
    char buffer[4096];
    for (size_t n; in && out && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) std::fwrite(buffer, 1, n, out);
    if (in) std::fclose(in);
    if (out) std::fclose(out);
  }
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (!std::strncmp(line, "VmHWM", 5) || !std::strncmp(line, "RssAnon", 7) || !std::strncmp(line, "RssFile", 7)) {
        std::fputs(line, stdout);
      }
    }
    std::fclose(status);
  }
  x264_encoder_close(encoder);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool paced = argc > 1 && std::string_view(argv[1]) == "--paced";
  if (paced) {
    --argc;
    ++argv;
  }
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: main_road_bare [--paced] FRAMES BITRATE KEYINT [SMAPS] (frames on stdin)\n");
    return 2;
  }
  return Run(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), argc == 5 ? argv[4] : nullptr, paced);
}
