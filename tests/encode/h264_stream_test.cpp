// The H.264 streams of the encoder program, read by Debian's ffprobe and decoded by its ffmpeg: frame count,
// size and key-frame spacing, a decode without error lines, the picture quality against the source, and the
// bit rate of each quality level.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/framesource/synthetic_pattern.h"
#include "foundation/testing/outside_peer.h"
#include "platform/framesource/testing/xvfb_server.h"
#include "platform/pixelbuffer/media_status.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const fs::path& path) {
  return "'" + path.string() + "'";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The key_frame flag of each frame, in decoding order.
std::vector<int> KeyFlags(const std::string& csv) {
  std::vector<int> flags;
  std::stringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("frame,", 0) == 0) flags.push_back(line.substr(6, 1) == "1");
  }
  return flags;
}

std::string Field(const std::string& text, const std::string& key) {
  size_t at = text.find(key + "=");
  if (at == std::string::npos) return {};
  size_t start = at + key.size() + 1;
  return text.substr(start, text.find_first_of("\r\n", start) - start);
}

struct CommandResult {
  int Status;
  std::string Out;
  std::string Err;
};

class H264StreamTest : public testing::Test {
 protected:
  void TearDown() override { fs::remove_all(folder_); }

  fs::path File(const std::string& name) const { return folder_ / name; }

  // Runs a command line made only of our own arguments and temporary paths.
  CommandResult Shell(const std::string& command) const {
    fs::path out = File("run.out");
    fs::path err = File("run.err");
    int status = std::system((command + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
    return {status, ReadText(out), ReadText(err)};
  }

  CommandResult Encode(const std::string& arguments, const fs::path& output) const {
    return Shell(std::string(TARVEX_ENCODE_PROGRAM) + " " + arguments + " --output " + Quote(output));
  }

  // A Y4M clip with detail and motion made by ffmpeg, and the same frames as raw NV12 and I420.
  void MakeClip(int frames) {
    std::string size = "320x180";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + size + ":rate=30 -frames:v " +
                    std::to_string(frames) + " -pix_fmt yuv420p " + Quote(File("clip.y4m")))
                  .Status,
              0);
    for (auto [name, format] : {std::pair{"clip.nv12", "nv12"}, std::pair{"clip.i420", "yuv420p"}}) {
      ASSERT_EQ(Shell("ffmpeg -nostdin -v error -i " + Quote(File("clip.y4m")) + " -f rawvideo -pix_fmt " +
                      format + " " + Quote(File(name)))
                    .Status,
                0);
    }
  }

  // Writes frames of the synthetic pattern as raw NV12, without the buffers' row padding.
  void WriteSyntheticNv12(const fs::path& path, int32_t width, int32_t height, int frames) {
    tarvex::platform::SyntheticPattern pattern(width, height, 5);
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < frames; ++i) {
      std::shared_ptr<tarvex::platform::PixelBuffer> frame;
      ASSERT_EQ(pattern.Next(frame), tarvex::platform::media_status::kOk);
      for (int32_t plane = 0; plane < 2; ++plane) {
        for (int32_t row = 0; row < frame->HeightOfPlane(plane); ++row) {
          out.write(reinterpret_cast<const char*>(frame->BaseAddressOfPlane(plane)) +
                        static_cast<size_t>(row) * frame->BytesPerRowOfPlane(plane),
                    width);
        }
      }
    }
  }

  // ffprobe reads the stream as H.264 of that size and frame count, the first frame and then at least every
  // 21st a key frame, and ffmpeg decodes it without an error line.
  void ExpectStream(const fs::path& stream, int width, int height, int frameCount, bool fullRange) const {
    CommandResult probe = Shell(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,nb_read_frames,color_range -of default=noprint_wrappers=1 " +
        Quote(stream));
    ASSERT_EQ(probe.Status, 0) << probe.Err;
    EXPECT_EQ(Field(probe.Out, "codec_name"), "h264");
    EXPECT_EQ(Field(probe.Out, "width"), std::to_string(width));
    EXPECT_EQ(Field(probe.Out, "height"), std::to_string(height));
    EXPECT_EQ(Field(probe.Out, "nb_read_frames"), std::to_string(frameCount));
    // The sample range travels in the stream: full-range frames shown as video range look washed out.
    EXPECT_EQ(Field(probe.Out, "color_range") == "pc", fullRange) << Field(probe.Out, "color_range");

    CommandResult frames =
        Shell("ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=key_frame -of csv " +
              Quote(stream));
    ASSERT_EQ(frames.Status, 0) << frames.Err;
    auto keys = KeyFlags(frames.Out);
    ASSERT_EQ(keys.size(), static_cast<size_t>(frameCount));
    EXPECT_EQ(keys.front(), 1);
    int sinceKey = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      sinceKey = keys[i] ? 0 : sinceKey + 1;
      EXPECT_LT(sinceKey, 21) << "frame " << i;
    }

    CommandResult decode = Shell("ffmpeg -nostdin -v error -i " + Quote(stream) + " -f null -");
    EXPECT_EQ(decode.Status, 0);
    EXPECT_EQ(decode.Err, "");
  }

  fs::path folder_ = [] {
    auto path = fs::temp_directory_path() / ("h264_stream_" + std::to_string(::getpid()) + "_" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
  }();
};

TEST_F(H264StreamTest, EachSourceBecomesAStreamFfprobeCountsAndFfmpegDecodes) {
  TARVEX_REQUIRE_PROGRAM("ffmpeg");
  TARVEX_REQUIRE_PROGRAM("ffprobe");
  MakeClip(45);
  struct Case {
    const char* Name;
    std::string Arguments;
    int Width;
    int Height;
    int Frames;
    bool FullRange;
  } const cases[] = {
      {"synthetic", "--synthetic 352x288 --frames 50", 352, 288, 50, true},
      {"synthetic_still", "--synthetic 352x288 --still --frames 30", 352, 288, 30, true},
      {"y4m", "--y4m " + Quote(File("clip.y4m")), 320, 180, 45, false},
      // More frames than the file holds: it starts over.
      {"y4m_looped", "--y4m " + Quote(File("clip.y4m")) + " --frames 70", 320, 180, 70, false},
      {"nv12", "--raw " + Quote(File("clip.nv12")) + " --size 320x180 --layout nv12", 320, 180, 45, false},
      {"i420", "--raw " + Quote(File("clip.i420")) + " --size 320x180 --layout i420", 320, 180, 45, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::path stream = File(std::string(c.Name) + ".h264");
    CommandResult encoded = Encode(c.Arguments, stream);
    ASSERT_EQ(encoded.Status, 0) << encoded.Err;

    ExpectStream(stream, c.Width, c.Height, c.Frames, c.FullRange);
  }
}

// The average PSNR ffmpeg's psnr filter reports for the decoded stream against the reference input. Both
// sides are renumbered frame by frame first: a bare H.264 stream has no time stamps of its own, so frames
// would otherwise pair by guessed times.
double AveragePsnr(const std::string& log) {
  size_t at = log.find("average:");
  if (at == std::string::npos) return 0;
  std::string value = log.substr(at + 8, log.find(' ', at + 8) - at - 8);
  return value == "inf" ? 1000.0 : std::atof(value.c_str());
}

TEST_F(H264StreamTest, DecodedFramesAtTheTopLevelStayCloseToTheSource) {
  TARVEX_REQUIRE_PROGRAM("ffmpeg");
  TARVEX_REQUIRE_PROGRAM("ffprobe");
  MakeClip(60);
  WriteSyntheticNv12(File("synthetic.nv12"), 352, 288, 60);
  struct Case {
    const char* Name;
    std::string Arguments;
    std::string Reference;  // ffmpeg's input options for the same frames
  } const cases[] = {
      {"y4m", "--y4m " + Quote(File("clip.y4m")), "-i " + Quote(File("clip.y4m"))},
      {"nv12", "--raw " + Quote(File("clip.nv12")) + " --size 320x180 --layout nv12",
       "-f rawvideo -pix_fmt nv12 -s 320x180 -r 30 -i " + Quote(File("clip.nv12"))},
      {"i420", "--raw " + Quote(File("clip.i420")) + " --size 320x180 --layout i420",
       "-f rawvideo -pix_fmt yuv420p -s 320x180 -r 30 -i " + Quote(File("clip.i420"))},
      {"synthetic", "--raw " + Quote(File("synthetic.nv12")) + " --size 352x288 --layout nv12",
       "-f rawvideo -pix_fmt nv12 -s 352x288 -r 30 -i " + Quote(File("synthetic.nv12"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::path stream = File(std::string(c.Name) + ".h264");
    CommandResult encoded = Encode(c.Arguments + " --bitrate 4000000 --fps 30", stream);
    ASSERT_EQ(encoded.Status, 0) << encoded.Err;
    CommandResult compared =
        Shell("ffmpeg -nostdin -v info -i " + Quote(stream) + " " + c.Reference +
              " -lavfi "
              "'[0:v]settb=1/30,setpts=N[a];[1:v]settb=1/30,setpts=N[b];[a][b]psnr' -f null -");
    ASSERT_EQ(compared.Status, 0) << compared.Err;
    EXPECT_GE(AveragePsnr(compared.Err), 30.0) << compared.Err.substr(compared.Err.find("PSNR"));
  }
}

// The quality ladder: level and its average bit rate in bit/s.
struct LadderLevel {
  int Level;
  int64_t BitRate;
  double Low;
  double High;
};

void PrintTo(const LadderLevel& level, std::ostream* out) {
  *out << "level " << level.Level << ", " << level.BitRate << " bit/s";
}

class BitRateLadderTest : public H264StreamTest, public testing::WithParamInterface<LadderLevel> {};

TEST_P(BitRateLadderTest, AverageRateHoldsAtFullSize) {
  TARVEX_REQUIRE_PROGRAM("ffmpeg");
  TARVEX_REQUIRE_PROGRAM("ffprobe");
  const LadderLevel& level = GetParam();
  // 300 frames at 30 fps of detailed moving content, made again from one seed for each level.
  constexpr int kFrames = 300;
  fs::path stream = File("ladder.h264");
  CommandResult encoded = Encode(
      "--synthetic 1170x2532 --seed 11 --frames 300 --fps 30 --bitrate " + std::to_string(level.BitRate),
      stream);
  ASSERT_EQ(encoded.Status, 0) << encoded.Err;
  double seconds = kFrames / 30.0;
  double ratio =
      static_cast<double>(fs::file_size(stream)) * 8 / seconds / static_cast<double>(level.BitRate);
  RecordProperty("ratio", std::to_string(ratio));
  EXPECT_GE(ratio, level.Low) << "level " << level.Level;
  EXPECT_LE(ratio, level.High) << "level " << level.Level;
  CommandResult decode = Shell("ffmpeg -nostdin -v error -i " + Quote(stream) + " -f null -");
  EXPECT_EQ(decode.Err, "");
}

TEST_F(H264StreamTest, ScreenCaptureUnderXvfbBecomesAStream) {
  TARVEX_REQUIRE_PROGRAM("ffmpeg");
  TARVEX_REQUIRE_PROGRAM("ffprobe");
  TARVEX_REQUIRE_PROGRAM("Xvfb");
  tarvex::platform::testing_support::XvfbServer server;
  ASSERT_TRUE(server.Start("320x240x24"));
  fs::path stream = File("screen.h264");
  CommandResult encoded = Encode("--x11 " + server.Display() + " --frames 25", stream);
  ASSERT_EQ(encoded.Status, 0) << encoded.Err;
  ExpectStream(stream, 320, 240, 25, false);
}

INSTANTIATE_TEST_SUITE_P(Levels, BitRateLadderTest,
                         testing::Values(LadderLevel{0, 300000, 0.85, 1.15},
                                         LadderLevel{1, 600000, 0.85, 1.15},
                                         LadderLevel{2, 1200000, 0.85, 1.15},
                                         LadderLevel{3, 2500000, 0.85, 1.15},
                                         LadderLevel{4, 4000000, 0.7, 1.3}),
                         [](const auto& info) { return "Level" + std::to_string(info.param.Level); });

}  // namespace
