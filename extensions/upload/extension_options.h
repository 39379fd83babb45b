#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::extensions {

// What the extension process is asked to do, from its command line.
struct ExtensionOptions {
  enum class Source { kSynthetic, kY4m, kX11 };
  Source FrameSource = Source::kSynthetic;
  int32_t Width = 1170;  // synthetic source
  int32_t Height = 2532;
  uint32_t Seed = 1;
  bool Still = false;        // synthetic: every frame the same picture
  std::string Y4mFile;       // kY4m
  bool Loop = false;         // kY4m: start over after the last frame
  std::string Display;       // kX11: empty for $DISPLAY
  double FramesPerSecond = 30;
  int32_t AudioEvery = 30;   // one application audio buffer after this many frames; 0: none
  int32_t StartWaitSeconds = 30;
  int32_t ControlFd = -1;    // lines "finish", "pause", "resume" on this descriptor; -1: none
  // Both or neither: upload this recorded clip as the platform's clip callback would, with the broadcast's
  // setup information (a JSON object) read from the second file, instead of a screen broadcast.
  std::string ClipFile;
  std::string SetupInfoFile;
  // Diagnostics: a line "NUMBER RECEIVED_NS PRESENTATION_MS" for each frame the encoder takes goes to this
  // file (see SampleHandler::SentFrame); empty: none.
  std::string FrameTimesFile;
  bool Help = false;
};

struct ExtensionArguments {
  std::optional<ExtensionOptions> Options;  // none: Error says why
  std::string Error;
};

// Reads the arguments after the program name. "--name value" and "--name=value" are both taken.
ExtensionArguments ParseExtensionArguments(const std::vector<std::string_view>& arguments);

// The --help text.
std::string ExtensionUsage(std::string_view program);

}  // namespace tarvex::extensions
