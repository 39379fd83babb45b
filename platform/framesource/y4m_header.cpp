/*
 * Parses the text lines of a YUV4MPEG2 stream without copying them: string views are cut down from
 * the front as parts are consumed. The stream header goes tag by tag into a Y4mHeader, and a frame
 * line is checked for its marker alone. FrameBytes then gives the size of the sample data that
 * follows each frame line.
 */
#include "platform/framesource/y4m_header.h"

#include <charconv>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {

namespace {

constexpr std::string_view kSignature = "YUV4MPEG2";
constexpr std::string_view kFrameMarker = "FRAME";
constexpr int32_t kMaxDimension = 16384;

// The whole text must be the number: "8x" stops early, "99999999999" is out of range, and "-8"
// parses but is not positive. `out` may have changed even when this returns false.
bool ParsePositive(std::string_view text, int32_t& out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out > 0;
}

bool IsPlain420(std::string_view colourSpace) {
  return colourSpace == "420" || colourSpace == "420jpeg" || colourSpace == "420paldv" ||
         colourSpace == "420mpeg2";
}

}  // namespace

int64_t Y4mHeader::FrameBytes() const {
  // For 5x3 each chroma plane is 3x2, so a frame has 15 + 2 * 6 = 27 bytes.
  int64_t chroma = static_cast<int64_t>((Width + 1) / 2) * ((Height + 1) / 2);
  return static_cast<int64_t>(Width) * Height + 2 * chroma;
}

int32_t ParseY4mHeader(std::string_view line, Y4mHeader& out) {
  // Tags that do not appear keep these defaults. After kBadData, `out` may hold the tags read so
  // far.
  out = Y4mHeader{};
  if (line.substr(0, kSignature.size()) != kSignature) return media_status::kBadData;
  line.remove_prefix(kSignature.size());
  bool haveWidth = false;
  bool haveHeight = false;
  while (!line.empty()) {
    if (line.front() != ' ') return media_status::kBadData;
    line.remove_prefix(1);
    size_t end = line.find(' ');
    std::string_view tag = line.substr(0, end);
    // The next space stays in front of the rest, for the check at the top of the loop: from "W8
    // H8" the tag is "W8" and " H8" remains.
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    if (tag.empty()) continue;  // writers differ in spacing; an empty tag carries nothing
    std::string_view value = tag.substr(1);
    switch (tag.front()) {
      case 'W':
        if (!ParsePositive(value, out.Width) || out.Width > kMaxDimension) return media_status::kBadData;
        haveWidth = true;
        break;
      case 'H':
        if (!ParsePositive(value, out.Height) || out.Height > kMaxDimension) return media_status::kBadData;
        haveHeight = true;
        break;
      case 'F': {
        size_t colon = value.find(':');
        if (colon == std::string_view::npos || !ParsePositive(value.substr(0, colon), out.RateNumerator) ||
            !ParsePositive(value.substr(colon + 1), out.RateDenominator)) {
          return media_status::kBadData;
        }
        break;
      }
      case 'C':
        if (!IsPlain420(value)) return media_status::kBadData;
        break;
      case 'X':
        // Other extensions are ignored, and the last COLORRANGE wins.
        if (value == "COLORRANGE=FULL") out.FullRange = true;
        if (value == "COLORRANGE=LIMITED") out.FullRange = false;
        break;
      case 'I':
      case 'A':
        break;  // interlacing and aspect ratio do not change the samples
      default:
        return media_status::kBadData;
    }
  }
  return haveWidth && haveHeight ? media_status::kOk : media_status::kBadData;
}

int32_t ParseY4mFrameLine(std::string_view line) {
  if (line.substr(0, kFrameMarker.size()) != kFrameMarker) return media_status::kBadData;
  line.remove_prefix(kFrameMarker.size());
  // The marker must end there, so "FRAMES" is refused.
  return line.empty() || line.front() == ' ' ? media_status::kOk : media_status::kBadData;
}

}  // namespace tarvex::platform
