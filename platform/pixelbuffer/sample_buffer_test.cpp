/*
 * Checks media samples and the small types they carry: bounded copies from the data block, the
 * per-sample key-frame flag, parameter sets looked up by index, time conversion and shared
 * ownership of the image. The ownership test compares both live counters with their starting
 * values, so it doesn't depend on what else is alive in the process.
 */
#include "platform/pixelbuffer/sample_buffer.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {
namespace {

TEST(SampleBufferTest, CopyDataBytesStaysInsideTheBlock) {
  // The byte at index i holds i + 1, so a copy from an offset has predictable values.
  auto sample = SampleBuffer::ForData({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, nullptr, {0, 1000}, true);
  // An empty copy at offset 10, the very end, is allowed, but at 11 it is not. In the last row
  // offset plus length would wrap round to 2, so a check on the plain sum would wrongly accept it.
  struct Case {
    size_t Offset;
    size_t Length;
    int32_t Status;
  } const cases[] = {
      {0, 4, media_status::kOk},
      {6, 4, media_status::kOk},
      {10, 0, media_status::kOk},
      {7, 4, media_status::kOutOfRange},
      {11, 0, media_status::kOutOfRange},
      {std::numeric_limits<size_t>::max() - 1, 4, media_status::kOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Offset << "+" << c.Length);
    std::vector<uint8_t> out(c.Length, 0xEE);
    EXPECT_EQ(sample->CopyDataBytes(c.Offset, out), c.Status);
    if (c.Status != media_status::kOk) {
      // The 0xEE fill must survive, which shows that a refused copy writes nothing, not even the
      // part that would fit.
      EXPECT_EQ(out, std::vector<uint8_t>(c.Length, 0xEE));
    } else {
      for (size_t i = 0; i < c.Length; ++i) EXPECT_EQ(out[i], c.Offset + i + 1);
    }
  }
}

TEST(SampleBufferTest, NotSyncFlagMarksNonKeyFrames) {
  for (bool key : {true, false}) {
    auto sample = SampleBuffer::ForData({0, 0, 0, 1, 0x65}, nullptr, {1500, 1000}, key);
    const auto* perSample = sample->SampleAttachments();
    ASSERT_NE(perSample, nullptr);
    ASSERT_EQ(perSample->size(), 1u);
    EXPECT_EQ(std::get<bool>(*perSample->front().Get(kNotSyncKey)), !key);
  }
  std::shared_ptr<PixelBuffer> image;
  ASSERT_EQ(PixelBuffer::Create(2, 2, PixelFormat::kBiPlanar420FullRange, image), media_status::kOk);
  auto imageSample = SampleBuffer::ForImage(image, {0, 1000});
  // An image sample has no per-sample dictionaries, and the accessor reports that as null, not as
  // an empty vector.
  EXPECT_EQ(imageSample->SampleAttachments(), nullptr);
  EXPECT_EQ(imageSample->ImageBuffer(), image);
  EXPECT_EQ(imageSample->DataLength(), 0u);
}

TEST(SampleBufferTest, FormatDescriptionGivesParameterSetsByIndex) {
  auto format = std::make_shared<const FormatDescription>(
      64, 32, std::vector<std::vector<uint8_t>>{{0x67, 0x64, 0x00, 0x1f}, {0x68, 0xee}});
  std::span<const uint8_t> set;
  ASSERT_EQ(format->GetH264ParameterSet(0, set), media_status::kOk);
  EXPECT_EQ(std::vector<uint8_t>(set.begin(), set.end()), (std::vector<uint8_t>{0x67, 0x64, 0x00, 0x1f}));
  ASSERT_EQ(format->GetH264ParameterSet(1, set), media_status::kOk);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(format->GetH264ParameterSet(2, set), media_status::kOutOfRange);
  // The span still held set 1 before the failed lookup, so this shows that failure clears it.
  EXPECT_TRUE(set.empty());
}

TEST(SampleBufferTest, MediaTimeConvertsBetweenTimescales) {
  EXPECT_EQ((MediaTime{1500, 1000}.In(1000000)), 1500000);
  EXPECT_EQ((MediaTime{3, 2}.In(1000)), 1500);
  // 1001 * 1000 / 30000 is 33.37 and gives 33. The next case, -333.33, gives -333, so fractions
  // are cut toward zero; rounding down would give -334.
  EXPECT_EQ((MediaTime{1001, 30000}.In(1000)), 33);
  EXPECT_EQ((MediaTime{-1, 3}.In(1000)), -333);
  EXPECT_EQ(MediaTime::Invalid().In(1000), 0);
  EXPECT_DOUBLE_EQ((MediaTime{1500, 1000}.Seconds()), 1.5);
}

TEST(SampleBufferTest, SampleKeepsItsImageAliveAndBothCountersReturn) {
  int64_t pixels = PixelBuffer::LiveCount();
  int64_t samples = SampleBuffer::LiveCount();
  {
    std::shared_ptr<PixelBuffer> image;
    ASSERT_EQ(PixelBuffer::Create(4, 4, PixelFormat::kBiPlanar420FullRange, image), media_status::kOk);
    // Moving the pointer leaves the sample as the only owner, so the image stays counted through
    // the sample alone and both counts drop when the block ends.
    auto sample = SampleBuffer::ForImage(std::move(image), {0, 1000});
    EXPECT_EQ(PixelBuffer::LiveCount(), pixels + 1);
    EXPECT_EQ(SampleBuffer::LiveCount(), samples + 1);
  }
  EXPECT_EQ(PixelBuffer::LiveCount(), pixels);
  EXPECT_EQ(SampleBuffer::LiveCount(), samples);
}

}  // namespace
}  // namespace tarvex::platform
