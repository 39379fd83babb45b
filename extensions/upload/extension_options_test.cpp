/*
 * Checks the parser from both sides: tables of command lines that must give certain options, and
 * of command lines that must be refused with a telling error. Both go through the Parse helper,
 * and no file, display or descriptor named in them is opened.
 */
#include "extensions/upload/extension_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::extensions {
namespace {

using Source = ExtensionOptions::Source;

// Takes the vector by value so that a test can pass a braced list. The views point at string
// literals, which outlive the call.
ExtensionArguments Parse(std::vector<std::string_view> arguments) { return ParseExtensionArguments(arguments); }

TEST(ExtensionOptionsTest, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string_view> arguments;
    Source source;
    int32_t width;
    int32_t height;
    bool still;
    double fps;
  };
  // Each row gives all the compared fields, so the rows for other sources also show that the
  // default size stays untouched.
  const Case cases[] = {
      {{}, Source::kSynthetic, 1170, 2532, false, 30},
      {{"--synthetic", "640x480", "--still", "--fps", "15"}, Source::kSynthetic, 640, 480, true, 15},
      {{"--synthetic=320x240", "--fps=7.5"}, Source::kSynthetic, 320, 240, false, 7.5},
      {{"--y4m", "clip.y4m", "--loop"}, Source::kY4m, 1170, 2532, false, 30},
      {{"--x11", ":1"}, Source::kX11, 1170, 2532, false, 30},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.arguments);
    // An assertion, not an expectation: the lines below dereference Options, which must not happen
    // when it is empty.
    ASSERT_TRUE(parsed.Options) << parsed.Error;
    EXPECT_EQ(parsed.Options->FrameSource, c.source);
    EXPECT_EQ(parsed.Options->Width, c.width);
    EXPECT_EQ(parsed.Options->Height, c.height);
    EXPECT_EQ(parsed.Options->Still, c.still);
    // Exact comparison works because 30, 15 and 7.5 have exact binary values.
    EXPECT_EQ(parsed.Options->FramesPerSecond, c.fps);
  }
  const auto full = Parse({"--y4m", "a.y4m", "--audio-every", "0", "--start-wait", "5", "--control-fd", "3"});
  ASSERT_TRUE(full.Options);
  EXPECT_EQ(full.Options->Y4mFile, "a.y4m");
  EXPECT_EQ(full.Options->AudioEvery, 0);
  EXPECT_EQ(full.Options->StartWaitSeconds, 5);
  EXPECT_EQ(full.Options->ControlFd, 3);
  EXPECT_TRUE(full.Options->FrameTimesFile.empty());
  EXPECT_EQ(Parse({"--frame-times=times.txt"}).Options->FrameTimesFile, "times.txt");
  EXPECT_TRUE(Parse({"--help"}).Options->Help);
  EXPECT_TRUE(Parse({}).Options->ClipFile.empty());
  // The second list swaps the pair, uses the "=" form and adds --fps, to show that neither order
  // nor a broadcast option stops a clip upload.
  for (const auto& arguments : {std::vector<std::string_view>{"--clip", "c.mp4", "--setup-info", "setup.json"},
                                std::vector<std::string_view>{"--setup-info=setup.json", "--clip=c.mp4", "--fps", "5"}}) {
    const auto clip = Parse(arguments);
    ASSERT_TRUE(clip.Options) << clip.Error;
    EXPECT_EQ(clip.Options->ClipFile, "c.mp4");
    EXPECT_EQ(clip.Options->SetupInfoFile, "setup.json");
  }
}

TEST(ExtensionOptionsTest, RefusedCommandLinesSayWhy) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string errorPart;
  };
  // Rows with the same error part can fail for different reasons: 641 is odd, 0 is below 8, and
  // "640x" has no height. "--clip=" fails on its empty value inside the loop, before the check for
  // the pair is reached.
  const Case cases[] = {
      {{"--bogus"}, "unknown argument --bogus"},
      {{"--synthetic"}, "needs a value"},
      {{"--synthetic", "641x480"}, "WxH"},
      {{"--synthetic", "0x480"}, "WxH"},
      {{"--synthetic", "640x"}, "WxH"},
      {{"--synthetic", "640x480", "--x11", ":0"}, "one frame source"},
      {{"--fps", "0"}, "--fps"},
      {{"--fps", "nan"}, "--fps"},
      {{"--fps", "1000"}, "--fps"},
      {{"--audio-every", "-1"}, "--audio-every"},
      {{"--start-wait", "0"}, "--start-wait"},
      {{"--control-fd", "x"}, "--control-fd"},
      {{"--still=yes"}, "takes no value"},
      {{"--loop"}, "--loop is for --y4m"},
      {{"--x11", ":0", "--still"}, "--still is for --synthetic"},
      {{"--clip", "c.mp4"}, "--clip and --setup-info go together"},
      {{"--setup-info", "setup.json"}, "--clip and --setup-info go together"},
      {{"--clip", "c.mp4", "--setup-info", "setup.json", "--y4m", "a.y4m"}, "--clip takes no frame source"},
      {{"--clip=", "--setup-info", "setup.json"}, "--clip needs a file"},
      {{"--clip", "c.mp4", "--setup-info"}, "needs a value"},
      {{"--frame-times="}, "--frame-times needs a file"},
      {{"--clip", "c.mp4", "--setup-info", "setup.json", "--frame-times", "t"}, "--frame-times is for a broadcast"},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.arguments);
    // Nothing here dereferences Options, so a failed row does not stop the later ones; the
    // expected error part tells which row it was.
    EXPECT_FALSE(parsed.Options) << c.errorPart;
    EXPECT_NE(parsed.Error.find(c.errorPart), std::string::npos) << parsed.Error;
  }
}

}  // namespace
}  // namespace tarvex::extensions
