// tarvex_encode: runs frames through the H.264 compression session and writes the stream as Annex B
// (every NAL unit behind 00 00 00 01, SPS and PPS before each key frame), which players and ffmpeg read.
//
//   tarvex_encode SOURCE [--frames N] [--bitrate BIT_PER_S] [--fps N] [--keyint N] --output FILE
//   SOURCE: --synthetic WxH [--seed N] [--still] | --y4m FILE | --x11 DISPLAY
//           | --raw FILE --size WxH --layout nv12|i420
//
// A file is read once unless --frames asks for more frames than it holds, then it starts over. The synthetic
// pattern and the X11 screen need --frames; the screen is read as fast as the encoder takes frames. Frames
// are made one at a time, so a long run holds only the frames in flight.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/common/command_line_argument.h"
#include "platform/compression/x264_compression_session.h"
#include "platform/framesource/file_frame_reader.h"
#include "platform/framesource/synthetic_pattern.h"
#include "platform/framesource/x11_screen_capture.h"
#include "platform/pixelbuffer/media_status.h"

namespace {

using namespace tarvex::platform;

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// An empty text means the option was not given. Frames unset means encoding until the source ends;
// FrameRate unset leaves the choice to the file's own rate, or 30.
struct Options {
  std::string Synthetic;
  uint32_t Seed = 1;
  bool Still = false;
  std::string Y4m;
  std::string X11;
  std::string Raw;
  std::string Size;
  std::string Layout = "nv12";
  std::optional<int64_t> Frames;
  int64_t BitRate = 4000000;
  std::optional<int64_t> FrameRate;
  int64_t KeyFrameInterval = 21;
  std::string Output;
};

// Splits at the first x, so 640x360 gives 640 and 360. The outputs are written only on success.
bool ParseSize(std::string_view text, int32_t& width, int32_t& height) {
  size_t x = text.find('x');
  int64_t w = 0;
  int64_t h = 0;
  if (x == std::string_view::npos || !tarvex::foundation::ParseNumber(text.substr(0, x), w) ||
      !tarvex::foundation::ParseNumber(text.substr(x + 1), h)) {
    return false;
  }
  // The upper limit keeps both casts lossless and the pixel count small: 16384 x 16384 is
  // 268435456, which still fits in an int32_t.
  if (w < 1 || h < 1 || w > 16384 || h > 16384) return false;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

// Maps each text option to the member it fills, so a new text option needs a row here and a field,
// but no new branch in the parser.
constexpr std::pair<std::string_view, std::string Options::*> kTextOptions[] = {
    {"--synthetic", &Options::Synthetic},
    {"--y4m", &Options::Y4m},
    {"--x11", &Options::X11},
    {"--raw", &Options::Raw},
    {"--size", &Options::Size},
    {"--layout", &Options::Layout},
    {"--output", &Options::Output},
};

// Every option except --still consumes the next argument, whatever it looks like. A repeated
// option overwrites the earlier value, and an unknown name or an unusable number refuses the whole
// command line.
bool ParseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--still") {
      options.Still = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string_view value = argv[++i];
    int64_t number = 0;
    // Parsed ahead for every value; the text options are matched first and ignore the result, so a
    // file may be named 123.
    bool numeric = tarvex::foundation::ParseNumber(value, number);
    if (auto text = std::find_if(std::begin(kTextOptions), std::end(kTextOptions),
                                 [&](const auto& option) { return option.first == name; });
        text != std::end(kTextOptions)) {
      options.*(text->second) = value;
    } else if (name == "--seed" && numeric && number >= 0) {
      options.Seed = static_cast<uint32_t>(number);
    } else if (name == "--frames" && numeric && number > 0) {
      options.Frames = number;
    } else if (name == "--bitrate" && numeric) {
      // Only the number's form is checked here. If the session refuses the value, main stops with
      // its status.
      options.BitRate = number;
    } else if (name == "--fps" && numeric && number > 0) {
      options.FrameRate = number;
    } else if (name == "--keyint" && numeric) {
      options.KeyFrameInterval = number;
    } else {
      return false;
    }
  }
  // Adds up the booleans to demand exactly one source: --y4m together with --raw gives 2 and is
  // refused, as is giving none. Whether --size fits is left to OpenSource.
  int sources =
      !options.Synthetic.empty() + !options.Y4m.empty() + !options.Raw.empty() + !options.X11.empty();
  return sources == 1 && !options.Output.empty();
}

// Only a file source sets the rate; for the pattern and the screen it stays empty and main falls
// back to its default. The caller must check the status before using out.
int32_t OpenSource(const Options& options, std::unique_ptr<FrameGenerator>& out,
                   std::optional<double>& rate) {
  int32_t width = 0;
  int32_t height = 0;
  if (!options.Synthetic.empty()) {
    // Without a frame count, main's loop would stop only at the end of the data or on a failure,
    // so a missing count is refused before anything is created.
    if (!ParseSize(options.Synthetic, width, height) || !options.Frames)
      return media_status::kInvalidArgument;
    out = std::make_unique<SyntheticPattern>(width, height, options.Seed, options.Still);
    return media_status::kOk;
  }
  if (!options.X11.empty()) {
    if (!options.Frames) return media_status::kInvalidArgument;
    // Open fills a pointer of the concrete type, which cannot bind to the base-class pointer out,
    // hence the local and the move.
    std::unique_ptr<X11ScreenCapture> capture;
    int32_t status = X11ScreenCapture::Open(options.X11, capture);
    out = std::move(capture);
    return status;
  }
  std::unique_ptr<FileFrameReader> reader;
  // For Y4M the width and height stay 0, since that format's header carries the dimensions; raw
  // frames have no header and need --size and --layout.
  FrameFileFormat format = FrameFileFormat::kY4m;
  if (!options.Raw.empty()) {
    if (!ParseSize(options.Size, width, height)) return media_status::kInvalidArgument;
    if (options.Layout == "nv12")
      format = FrameFileFormat::kRawNv12;
    else if (options.Layout == "i420")
      format = FrameFileFormat::kRawI420;
    else
      return media_status::kInvalidArgument;
  }
  // Loop only when asked for a number of frames: a file read once ends by itself.
  int32_t status = FileFrameReader::Open(options.Raw.empty() ? options.Y4m : options.Raw, format, width,
                                         height, options.Frames.has_value(), reader);
  if (status != media_status::kOk) return status;
  rate = reader->FrameRate();
  out = std::move(reader);
  return media_status::kOk;
}

// Writes compressed samples as Annex B; runs on the session's output thread.
class AnnexBWriter {
 public:
  explicit AnnexBWriter(const std::string& path) : file_(path, std::ios::binary | std::ios::trunc) {}

  bool IsOpen() const { return file_.is_open(); }

  // Turns one sample of length-prefixed NAL units into start-code units. A failure is remembered,
  // not thrown, and a later good sample does not clear it, so Finish still reports it.
  void Write(int32_t status, std::shared_ptr<SampleBuffer> sample) {
    std::lock_guard lock(mutex_);
    if (status != media_status::kOk || !sample) {
      // A missing sample with a good status also counts as an encoder failure, so that a lost
      // frame does not pass unnoticed.
      failure_ = status != media_status::kOk ? status : media_status::kEncoderFailed;
      return;
    }
    const auto* perSample = sample->SampleAttachments();
    auto notSync = perSample ? perSample->front().Get(kNotSyncKey) : std::nullopt;
    // The attachment is a negative flag: present and false marks a key frame. A sample without it
    // is written as an ordinary frame.
    bool keyFrame = notSync && !std::get<bool>(*notSync);
    // The parameter sets sit in the format description, not in the sample data. Repeating them
    // before each key frame lets a decoder start there.
    if (keyFrame && sample->GetFormatDescription()) {
      for (size_t index = 0; index < sample->GetFormatDescription()->ParameterSetCount(); ++index) {
        std::span<const uint8_t> set;
        if (sample->GetFormatDescription()->GetH264ParameterSet(index, set) == media_status::kOk) Unit(set);
      }
    }
    auto data = sample->Data();
    size_t pos = 0;
    while (data.size() - pos >= 4) {
      // The prefix is four bytes, big-endian: 00 00 01 02 means 258. Widening to size_t before
      // shifting keeps a high first byte out of the sign bit of an int.
      size_t length = (size_t{data[pos]} << 24) | (size_t{data[pos + 1]} << 16) |
                      (size_t{data[pos + 2]} << 8) | data[pos + 3];
      pos += 4;
      // Compares with what is left instead of adding to pos, so a huge length cannot overflow the
      // test. Units already written stay in the file, but the frame is not counted.
      if (length > data.size() - pos) {
        failure_ = media_status::kBadData;
        return;
      }
      Unit(data.subspan(pos, length));
      pos += length;
    }
    ++frames_;
  }

  // Call it after the session has completed its frames, or the totals may be short. The flush
  // brings out pending write errors, and a broken stream takes precedence over a remembered
  // encoder failure.
  int32_t Finish(int64_t& frames, int64_t& bytes) {
    std::lock_guard lock(mutex_);
    file_.flush();
    frames = frames_;
    bytes = bytes_;
    if (!file_) return media_status::kNotAvailable;
    return failure_;
  }

 private:
  // The caller must hold the mutex. The start code counts too, so a unit of 6 bytes adds 10 to the
  // total.
  void Unit(std::span<const uint8_t> unit) {
    file_.write(reinterpret_cast<const char*>(kStartCode), sizeof kStartCode);
    file_.write(reinterpret_cast<const char*>(unit.data()), static_cast<std::streamsize>(unit.size()));
    bytes_ += static_cast<int64_t>(sizeof kStartCode + unit.size());
  }

  // Guards everything below it, since samples arrive on the output thread while main calls Finish.
  std::mutex mutex_;
  std::ofstream file_;
  int32_t failure_ = media_status::kOk;
  int64_t frames_ = 0;
  int64_t bytes_ = 0;
};

// Returns the exit code so that main can leave in one statement; 1 is a failed run, while wrong
// usage gives 2.
int Fail(const char* what, int32_t status) {
  std::fprintf(stderr, "tarvex_encode: %s (status %d)\n", what, status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, options)) {
    std::fprintf(
        stderr,
        "usage: tarvex_encode (--synthetic WxH [--seed N] [--still] | --y4m FILE | --raw FILE --size WxH "
        "--layout nv12|i420 | --x11 DISPLAY) [--frames N] [--bitrate BIT_PER_S] [--fps N] [--keyint N] "
        "--output FILE\n");
    return 2;
  }
  std::unique_ptr<FrameGenerator> source;
  std::optional<double> fileRate;
  int32_t status = OpenSource(options, source, fileRate);
  if (status != media_status::kOk) return Fail("cannot open the source", status);
  // An explicit --fps wins over the file's rate, and 30 is used when neither is known.
  double rate = options.FrameRate ? static_cast<double>(*options.FrameRate) : fileRate.value_or(30.0);

  // Declared before the session so that it is destroyed after it: the session's callback refers to
  // this writer, also when main returns early.
  AnnexBWriter writer(options.Output);
  if (!writer.IsOpen()) return Fail("cannot create the output file", media_status::kNotAvailable);
  std::unique_ptr<CompressionSession> session;
  status = X264CompressionSession::Create(
      source->Width(), source->Height(), kCodecTypeH264,
      [&writer](int32_t result, uint32_t, std::shared_ptr<SampleBuffer> sample) {
        writer.Write(result, std::move(sample));
      },
      session);
  if (status != media_status::kOk) return Fail("cannot create the compression session", status);
  // The expected rate is passed as a whole number, so 29.97 becomes 30; the timestamps below still
  // use the exact rate.
  const std::pair<CompressionProperty, CompressionPropertyValue> properties[] = {
      {CompressionProperty::kRealTime, true},
      {CompressionProperty::kAllowFrameReordering, false},
      {CompressionProperty::kMaxKeyFrameInterval, options.KeyFrameInterval},
      {CompressionProperty::kExpectedFrameRate, static_cast<int64_t>(std::lround(rate))},
      {CompressionProperty::kAverageBitRate, options.BitRate},
  };
  for (const auto& [key, value] : properties) {
    status = session->SetProperty(key, value);
    if (status != media_status::kOk) return Fail("the session refused a setting", status);
  }

  for (int64_t index = 0; !options.Frames || index < *options.Frames; ++index) {
    std::shared_ptr<PixelBuffer> frame;
    status = source->Next(frame);
    // End of data is a normal finish only without a frame count. With one, files are opened to
    // loop, so running out is reported as a failure.
    if (status == media_status::kEndOfData && !options.Frames) break;
    if (status != media_status::kOk) return Fail("cannot read a frame", status);
    // Computed from the index, not by adding up steps, so rounding does not accumulate: at 30
    // frames a second the times are 0, 33, 67 and 100 ms.
    MediaTime time{static_cast<int64_t>(std::llround(static_cast<double>(index) * 1000.0 / rate)), 1000};
    status = session->EncodeFrame(std::move(frame), time, MediaTime::Invalid());
    if (status != media_status::kOk) return Fail("cannot encode a frame", status);
  }
  // Waits for the frames still in flight, so the writer has its samples before Finish reads the
  // totals. The session is invalidated before the status is tested, on failure too.
  status = session->CompleteFrames();
  session->Invalidate();
  if (status != media_status::kOk) return Fail("cannot complete the frames", status);
  int64_t frames = 0;
  int64_t bytes = 0;
  status = writer.Finish(frames, bytes);
  if (status != media_status::kOk) return Fail("cannot write the stream", status);
  std::printf("encoded %lld frames of %dx%d, %lld bytes\n", static_cast<long long>(frames), source->Width(),
              source->Height(), static_cast<long long>(bytes));
  return 0;
}
