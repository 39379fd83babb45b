/*
 * Turns the command line into an ExtensionOptions in two stages: a loop reads and range-checks one
 * argument at a time, then a few checks refuse combinations that do not fit, whatever order the
 * arguments came in. The first failure ends the parse with an error text and no options, so a
 * caller never gets half-read settings. A repeated argument overwrites the earlier value, but a
 * second frame source is refused, even the same one again. The usage text states defaults and
 * limits by hand and has to change along with them.
 */
#include "extensions/upload/extension_options.h"

#include <cmath>
#include <set>

#include "foundation/common/command_line_argument.h"

namespace tarvex::extensions {
namespace {

// Writes width and height only on success. "640x480" passes; "641x480" fails on the odd width, and
// "640x" because the part after the x holds no number.
bool ParseSize(std::string_view text, int32_t& width, int32_t& height) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  int32_t w = 0;
  int32_t h = 0;
  if (!foundation::ParseNumber(text.substr(0, x), w) || !foundation::ParseNumber(text.substr(x + 1), h)) return false;
  // The synthetic picture is 4:2:0: even sizes only.
  if (w < 8 || h < 8 || w > 16384 || h > 16384 || w % 2 != 0 || h % 2 != 0) return false;
  width = w;
  height = h;
  return true;
}

}  // namespace

ExtensionArguments ParseExtensionArguments(const std::vector<std::string_view>& arguments) {
  static const std::set<std::string_view> kFlags = {"--help", "-h", "--still", "--loop"};
  ExtensionOptions options;
  int sources = 0;
  // An empty Options is what marks a failure; the text only explains it.
  auto fail = [](std::string text) { return ExtensionArguments{std::nullopt, std::move(text)}; };
  // TakeValue moves i past a value given as its own argument: "--fps 15" uses up two elements,
  // "--fps=15" one.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const auto argument = foundation::CommandLineArgument::Split(arguments[i]);
    const std::string_view name = argument.Name;
    if (kFlags.contains(name)) {
      // Flags are matched by the name before any "=", so "--still=yes" is told that it takes no
      // value instead of being called unknown.
      if (argument.InlineValue) return fail(std::string(name) + " takes no value");
      // Help does not end the parse: "--help --bogus" is still refused, so a caller sees Help only
      // when the whole line is valid.
      if (name == "--help" || name == "-h") options.Help = true;
      if (name == "--still") options.Still = true;
      if (name == "--loop") options.Loop = true;
      continue;
    }
    // A new option needs its name here and a branch below; with the name alone it would be
    // accepted and its value dropped without a word.
    static const std::set<std::string_view> kValued = {"--synthetic", "--y4m",         "--x11",        "--seed",
                                                       "--fps",       "--audio-every", "--start-wait", "--control-fd",
                                                       "--clip",      "--setup-info", "--frame-times"};
    // Checked before the value is taken, so an unknown last argument is reported as unknown and
    // not as lacking a value.
    if (!kValued.contains(name)) return fail("unknown argument " + std::string(name));
    const auto taken = argument.TakeValue(arguments, i);
    if (!taken) return fail(std::string(name) + " needs a value");
    const std::string_view value = *taken;
    if (name == "--synthetic") {
      if (!ParseSize(value, options.Width, options.Height)) return fail("--synthetic needs WxH, even, 8 to 16384");
      options.FrameSource = ExtensionOptions::Source::kSynthetic;
      // Counts the sources given, since FrameSource alone cannot tell the default from an explicit
      // --synthetic.
      ++sources;
    } else if (name == "--y4m") {
      if (value.empty()) return fail("--y4m needs a file");
      options.Y4mFile = value;
      options.FrameSource = ExtensionOptions::Source::kY4m;
      ++sources;
    } else if (name == "--x11") {
      // An empty display is accepted, unlike an empty file name: it stands for $DISPLAY.
      options.Display = value;
      options.FrameSource = ExtensionOptions::Source::kX11;
      ++sources;
    } else if (name == "--seed") {
      if (!foundation::ParseNumber(value, options.Seed)) return fail("--seed needs a number");
    } else if (name == "--fps") {
      // The finite check is needed for NaN, which compares false with both limits and would pass
      // them. 240 itself is accepted, 0 is not.
      if (!foundation::ParseNumber(value, options.FramesPerSecond) || !std::isfinite(options.FramesPerSecond) ||
          options.FramesPerSecond <= 0 || options.FramesPerSecond > 240) {
        return fail("--fps needs a rate above 0 and at most 240");
      }
    } else if (name == "--audio-every") {
      if (!foundation::ParseNumber(value, options.AudioEvery) || options.AudioEvery < 0) {
        return fail("--audio-every needs a count of 0 or more");
      }
    } else if (name == "--start-wait") {
      if (!foundation::ParseNumber(value, options.StartWaitSeconds) || options.StartWaitSeconds < 1 ||
          options.StartWaitSeconds > 3600) {
        return fail("--start-wait needs seconds from 1 to 3600");
      }
    } else if (name == "--clip") {
      if (value.empty()) return fail("--clip needs a file");
      options.ClipFile = value;
    } else if (name == "--setup-info") {
      if (value.empty()) return fail("--setup-info needs a file");
      options.SetupInfoFile = value;
    } else if (name == "--frame-times") {
      if (value.empty()) return fail("--frame-times needs a file");
      options.FrameTimesFile = value;
    } else if (name == "--control-fd") {
      // Negative numbers are refused because -1 in the options means that no descriptor was given.
      if (!foundation::ParseNumber(value, options.ControlFd) || options.ControlFd < 0) {
        return fail("--control-fd needs a descriptor number");
      }
    }
  }
  // From here on the checks concern combinations, which can be judged only once every argument has
  // been read: "--loop --y4m FILE" is as good as the reverse.
  if (sources > 1) return fail("give one frame source: --synthetic, --y4m or --x11");
  // Empty means not given here, as the loop has already refused empty file names. The two sides
  // differ exactly when one of the pair is missing.
  if (options.ClipFile.empty() != options.SetupInfoFile.empty()) return fail("--clip and --setup-info go together");
  // Only an explicit source is refused; options such as --fps are accepted beside a clip.
  if (!options.ClipFile.empty() && sources > 0) return fail("--clip takes no frame source");
  if (!options.ClipFile.empty() && !options.FrameTimesFile.empty()) return fail("--frame-times is for a broadcast");
  if (options.Loop && options.FrameSource != ExtensionOptions::Source::kY4m) return fail("--loop is for --y4m");
  // "--still" alone passes, because the synthetic source is the default.
  if (options.Still && options.FrameSource != ExtensionOptions::Source::kSynthetic) {
    return fail("--still is for --synthetic");
  }
  return ExtensionArguments{options, {}};
}

// The program name appears only in the first line; the rest is fixed text.
std::string ExtensionUsage(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [SOURCE] [OPTIONS]\n";
  text +=
      "Runs one screen broadcast of the upload extension: frames from the source are held, encoded to H.264\n"
      "and sent to the viewer of the host session; the status is published in the app group's store.\n"
      "\n"
      "Frame sources (one; default --synthetic 1170x2532):\n"
      "  --synthetic WxH     a moving test picture of that size (even sizes)\n"
      "  --seed N            the test picture's seed (default 1)\n"
      "  --still             the test picture does not move\n"
      "  --y4m FILE          frames of a YUV4MPEG2 file (4:2:0); --loop starts it over at its end\n"
      "  --x11 DISPLAY       the X11 screen (\"\" for $DISPLAY)\n"
      "\n"
      "Options:\n"
      "  --fps N             frames per second delivered (default 30)\n"
      "  --audio-every N     an application audio buffer after every N frames (default 30; 0: none)\n"
      "  --start-wait S      seconds the start waits for the host session (default 30)\n"
      "  --control-fd N      read control lines from descriptor N: finish, pause, resume\n"
      "  --frame-times FILE  write a line per frame the encoder takes: its number among the frames received,\n"
      "                      the CLOCK_MONOTONIC nanoseconds at which it was received, and its payload's\n"
      "                      presentation time in ms\n"
      "  --help              this text\n"
      "\n"
      "Clip upload (instead of a broadcast):\n"
      "  --clip FILE         a recorded clip inside the app group's container, uploaded with PUT to the https\n"
      "                      endpoint under \"endpointURL\" of the setup information\n"
      "  --setup-info FILE   the broadcast's setup information, a JSON object\n"
      "  The answer is printed: the next clip's duration, the refusal (exit status 1), or the reason a\n"
      "  failed upload gives (exit status 3; the platform would still get the next clip's duration).\n"
      "\n"
      "SIGTERM, SIGINT (Ctrl-C) and the finish line end the broadcast cleanly; SIGTSTP and SIGCONT pause and\n"
      "resume it. Exit status: 0 for a clean end, 1 when the broadcast ended with an error, 2 for bad\n"
      "arguments.\n";
  return text;
}

}  // namespace tarvex::extensions
