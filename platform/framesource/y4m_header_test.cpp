/*
 * Checks the header parser, the frame size and the frame line check on literal strings. Header
 * lines sit in a table with the status and fields expected of each, and the accepted ones also
 * cover defaults, doubled spaces and a repeated range tag. The refused ones cover the signature,
 * sizes, rates, colour spaces and unknown tags.
 */
#include "platform/framesource/y4m_header.h"

#include <gtest/gtest.h>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {
namespace {

TEST(Y4mHeaderTest, ParsesTheTagsWritersUse) {
  // The zero defaults serve the refused lines, whose fields are not compared. An accepted line has
  // to spell out its expected values, including the parser's default rate of 30:1.
  struct Case {
    const char* Line;
    int32_t Status;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t RateNumerator = 0;
    int32_t RateDenominator = 0;
    bool FullRange = false;
  } const cases[] = {
      {"YUV4MPEG2 W1170 H2532 F30:1 Ip A1:1 C420jpeg XYSCSS=420JPEG", media_status::kOk, 1170, 2532, 30, 1,
       false},
      {"YUV4MPEG2 W5 H3", media_status::kOk, 5, 3, 30, 1, false},
      {"YUV4MPEG2 W64 H48 F30000:1001 C420mpeg2 XCOLORRANGE=FULL", media_status::kOk, 64, 48, 30000, 1001,
       true},
      {"YUV4MPEG2  W8 H8 C420paldv", media_status::kOk, 8, 8, 30, 1, false},
      {"YUV4MPEG2 W8 H8 C420 XCOLORRANGE=FULL XCOLORRANGE=LIMITED", media_status::kOk, 8, 8, 30, 1, false},
      {"YUV4MPEG W8 H8", media_status::kBadData},
      {"yuv4mpeg2 W8 H8", media_status::kBadData},
      {"YUV4MPEG2W8 H8", media_status::kBadData},
      {"YUV4MPEG2 W8", media_status::kBadData},
      {"YUV4MPEG2 W0 H8", media_status::kBadData},
      {"YUV4MPEG2 W-8 H8", media_status::kBadData},
      {"YUV4MPEG2 W16385 H8", media_status::kBadData},
      {"YUV4MPEG2 W99999999999 H8", media_status::kBadData},
      {"YUV4MPEG2 W8x H8", media_status::kBadData},
      {"YUV4MPEG2 W8 H8 F30", media_status::kBadData},
      {"YUV4MPEG2 W8 H8 F30:0", media_status::kBadData},
      {"YUV4MPEG2 W8 H8 F:1", media_status::kBadData},
      {"YUV4MPEG2 W8 H8 C444", media_status::kBadData},
      {"YUV4MPEG2 W8 H8 C420p10", media_status::kBadData},
      {"YUV4MPEG2 W8 H8 Cmono", media_status::kBadData},
      {"YUV4MPEG2 W8 H8 Z1", media_status::kBadData},
  };
  for (const auto& c : cases) {
    // Names the header line in a failure message, since all cases share the same checks.
    SCOPED_TRACE(c.Line);
    Y4mHeader header;
    ASSERT_EQ(ParseY4mHeader(c.Line, header), c.Status);
    // A refused line may leave the header partly filled, so its fields are not looked at.
    if (c.Status != media_status::kOk) continue;
    EXPECT_EQ(header.Width, c.Width);
    EXPECT_EQ(header.Height, c.Height);
    EXPECT_EQ(header.RateNumerator, c.RateNumerator);
    EXPECT_EQ(header.RateDenominator, c.RateDenominator);
    EXPECT_EQ(header.FullRange, c.FullRange);
  }
}

TEST(Y4mHeaderTest, FrameBytesRoundChromaUp) {
  Y4mHeader header;
  ASSERT_EQ(ParseY4mHeader("YUV4MPEG2 W5 H3", header), media_status::kOk);
  // 15 luma bytes, then two chroma planes of 3x2, both sides rounded up from 2.5 and 1.5.
  EXPECT_EQ(header.FrameBytes(), 15 + 2 * 3 * 2);
  ASSERT_EQ(ParseY4mHeader("YUV4MPEG2 W16384 H16384", header), media_status::kOk);
  // The largest size accepted gives 402653184 bytes; with even sides, rounding adds nothing.
  EXPECT_EQ(header.FrameBytes(), int64_t{16384} * 16384 * 3 / 2);
}

TEST(Y4mHeaderTest, FrameLineIsTheMarkerWithOptionalTags) {
  EXPECT_EQ(ParseY4mFrameLine("FRAME"), media_status::kOk);
  EXPECT_EQ(ParseY4mFrameLine("FRAME Ip"), media_status::kOk);
  // The marker needs a space or the end of the line after it; the next two lines are shorter than
  // the marker.
  EXPECT_EQ(ParseY4mFrameLine("FRAMES"), media_status::kBadData);
  EXPECT_EQ(ParseY4mFrameLine("FRAM"), media_status::kBadData);
  EXPECT_EQ(ParseY4mFrameLine(""), media_status::kBadData);
}

}  // namespace
}  // namespace tarvex::platform
