/*
 * Checks the copying of pixel buffers by comparing bytes. Make fills a buffer, padding included,
 * with a pattern that depends on a seed, and Rows gathers the leading bytes of each row so that
 * buffers with different strides can be compared. The tests use these to follow reuse, strides and
 * refusals, and look at attachments and the count of live buffers as well; CopyRows is also driven
 * directly on plain arrays.
 */
#include "extensions/upload/pixel_buffer_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::extensions {
namespace {

using platform::PixelBuffer;
using platform::PixelFormat;

std::shared_ptr<PixelBuffer> Make(int32_t width, int32_t height, PixelFormat format,
                                  std::array<int32_t, 2> strides = {0, 0}, uint8_t seed = 1) {
  platform::PixelBufferOptions options;
  options.BytesPerRow = strides;
  std::shared_ptr<PixelBuffer> buffer;
  EXPECT_EQ(PixelBuffer::Create(width, height, format, options, buffer), platform::media_status::kOk);
  // Steps of 7 modulo 256 repeat only after 256 bytes, so bytes taken from a slightly wrong offset
  // differ. Seed 1 gives 1, 8, 15 and seed 90 gives 90, 97, 104.
  for (size_t i = 0; i < buffer->DataSize(); ++i)
    buffer->BaseAddress()[i] = static_cast<uint8_t>(seed + i * 7);
  return buffer;
}

// The rows of one plane (or of a non-planar buffer, plane -1), `bytes` bytes of each.
std::vector<uint8_t> Rows(const PixelBuffer& buffer, int32_t plane, int32_t bytes) {
  const uint8_t* base = plane < 0 ? buffer.BaseAddress() : buffer.BaseAddressOfPlane(plane);
  int32_t stride = plane < 0 ? buffer.BytesPerRow() : buffer.BytesPerRowOfPlane(plane);
  int32_t rows = plane < 0 ? buffer.Height() : buffer.HeightOfPlane(plane);
  std::vector<uint8_t> out;
  // `bytes` must not exceed the stride, or a row would run into the next one and the last could
  // run past the plane.
  for (int32_t row = 0; row < rows; ++row)
    out.insert(out.end(), base + row * stride, base + row * stride + bytes);
  return out;
}

TEST(PixelBufferPoolTest, OnePooledBufferPerGeometryOverwrittenByEachCopy) {
  PixelBufferPool pool;
  auto first = Make(32, 8, PixelFormat::kBiPlanar420FullRange, {0, 0}, 1);
  auto second = Make(32, 8, PixelFormat::kBiPlanar420FullRange, {0, 0}, 90);
  auto copyOfFirst = pool.GetCopy(*first);
  EXPECT_EQ(Rows(*copyOfFirst, 0, 32), Rows(*first, 0, 32));
  auto copyOfSecond = pool.GetCopy(*second);
  EXPECT_EQ(copyOfSecond, copyOfFirst);
  // The pointer from the first call now shows the second image: a caller that needs a copy to last
  // must use Copy, or be done with it before the next GetCopy of that geometry.
  EXPECT_EQ(Rows(*copyOfFirst, 0, 32), Rows(*second, 0, 32));
  EXPECT_EQ(Rows(*copyOfFirst, 1, 32), Rows(*second, 1, 32));

  // Another size or another format is another geometry, with its own buffer.
  auto taller = pool.GetCopy(*Make(32, 10, PixelFormat::kBiPlanar420FullRange));
  auto videoRange = pool.GetCopy(*Make(32, 8, PixelFormat::kBiPlanar420VideoRange));
  EXPECT_NE(taller, copyOfFirst);
  EXPECT_NE(videoRange, copyOfFirst);
  // 32x8 full range, 32x10 full range and 32x8 video range: the repeat of the first geometry added
  // nothing.
  EXPECT_EQ(pool.PooledCount(), 3u);
  EXPECT_EQ(pool.GetCopy(*first), copyOfFirst);

  // Copy is not pooled.
  auto loose = pool.Copy(*first);
  EXPECT_NE(loose, copyOfFirst);
  EXPECT_EQ(pool.PooledCount(), 3u);
  EXPECT_FALSE(first->IsLocked());
  EXPECT_FALSE(copyOfFirst->IsLocked());
}

TEST(PixelBufferPoolTest, BiPlanarCopyUsesEachSidesStridesAndKeepsTheTail) {
  auto source = Make(30, 6, PixelFormat::kBiPlanar420VideoRange, {40, 36}, 3);
  auto destination = Make(30, 6, PixelFormat::kBiPlanar420VideoRange, {64, 48}, 0);
  // A marker in every byte shows which destination bytes the copy leaves alone.
  std::memset(destination->BaseAddress(), 0xEE, destination->DataSize());
  PixelBufferPool pool;
  pool.CopyTo(*source, *destination);
  for (int32_t plane = 0; plane < 2; ++plane) {
    SCOPED_TRACE(plane);
    // The source stride is the smaller one here, so whole source rows are copied, padding
    // included: with the strides asked for, 40 bytes in plane 0 and 36 in plane 1. Bytes 40 to 63
    // and 36 to 47 of the destination rows must then keep the marker.
    int32_t copied = source->BytesPerRowOfPlane(plane);
    EXPECT_EQ(Rows(*destination, plane, copied), Rows(*source, plane, copied));
    for (int32_t row = 0; row < destination->HeightOfPlane(plane); ++row) {
      const uint8_t* start =
          destination->BaseAddressOfPlane(plane) + row * destination->BytesPerRowOfPlane(plane);
      for (int32_t i = copied; i < destination->BytesPerRowOfPlane(plane); ++i)
        ASSERT_EQ(start[i], 0xEE) << row;
    }
  }
  // The narrower destination side: only what fits in its rows is copied.
  auto narrow = Make(30, 6, PixelFormat::kBiPlanar420VideoRange, {32, 32}, 0);
  pool.CopyTo(*source, *narrow);
  // Of the 32 bytes that fit in a row, 30 hold image data: 30 luma bytes in plane 0, and 15 CbCr
  // pairs in plane 1.
  EXPECT_EQ(Rows(*narrow, 0, 30), Rows(*source, 0, 30));
  EXPECT_EQ(Rows(*narrow, 1, 30), Rows(*source, 1, 30));
}

TEST(PixelBufferPoolTest, NonPlanarCopyMovesHeightRows) {
  auto source = Make(10, 5, PixelFormat::kBgra, {48, 0}, 7);
  auto destination = Make(10, 5, PixelFormat::kBgra, {48, 0}, 0);
  PixelBufferPool pool;
  pool.CopyTo(*source, *destination);
  // Equal strides move one block of 48 x 5 = 240 bytes, so the 8 padding bytes after the 40 of
  // image match too.
  EXPECT_EQ(Rows(*destination, -1, 48), Rows(*source, -1, 48));
  auto wider = Make(10, 5, PixelFormat::kBgra, {64, 0}, 0);
  pool.CopyTo(*source, *wider);
  EXPECT_EQ(Rows(*wider, -1, 40), Rows(*source, -1, 40));
}

TEST(PixelBufferPoolTest, IncompatibleBuffersThrowAndStayUnlocked) {
  PixelBufferPool pool;
  auto source = Make(16, 8, PixelFormat::kBiPlanar420FullRange);
  for (auto other : {Make(16, 10, PixelFormat::kBiPlanar420FullRange),
                     Make(18, 8, PixelFormat::kBiPlanar420FullRange), Make(16, 8, PixelFormat::kBgra)}) {
    // The BGRA buffer has no planes, so it is read as plane -1; the others are compared by their
    // first plane.
    auto before = Rows(*other, other->PlaneCount() ? 0 : -1, 16);
    EXPECT_THROW(pool.CopyTo(*source, *other), std::invalid_argument);
    EXPECT_EQ(Rows(*other, other->PlaneCount() ? 0 : -1, 16), before);
    EXPECT_FALSE(source->IsLocked());
    EXPECT_FALSE(other->IsLocked());
  }
}

TEST(PixelBufferPoolTest, CopyRowsEdgeCases) {
  std::vector<uint8_t> source(64);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i + 1);
  struct Case {
    int32_t SourceStride;
    int32_t DestinationStride;
    int32_t Rows;
    bool Throws;
    // With {4, 2, 3}, rows are read at offsets 0, 4 and 8 and written at 0, 2 and 4, two bytes
    // each: 1 2, 5 6, 9 10.
    std::vector<uint8_t> Expected;  // the first 8 destination bytes
  } const cases[] = {
      {4, 4, 2, false, {1, 2, 3, 4, 5, 6, 7, 8}},  {4, 4, 0, false, {0, 0, 0, 0, 0, 0, 0, 0}},
      {2, 4, 2, false, {1, 2, 0, 0, 3, 4, 0, 0}},  {4, 2, 3, false, {1, 2, 5, 6, 9, 10, 0, 0}},
      {2, 4, -1, false, {0, 0, 0, 0, 0, 0, 0, 0}}, {-4, -4, 2, true, {0, 0, 0, 0, 0, 0, 0, 0}},
      {-4, 4, 2, true, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.SourceStride << "/" << c.DestinationStride << "x" << c.Rows);
    std::vector<uint8_t> destination(64, 0);
    if (c.Throws) {
      // Starting at offset 32 keeps even two rows walked backwards by 4 inside the arrays; the
      // whole destination is then checked, not just 8 bytes.
      EXPECT_THROW(PixelBufferPool::CopyRows(source.data() + 32, c.SourceStride, destination.data() + 32,
                                             c.DestinationStride, c.Rows),
                   std::invalid_argument);
      EXPECT_EQ(destination, std::vector<uint8_t>(64, 0));
      continue;
    }
    PixelBufferPool::CopyRows(source.data(), c.SourceStride, destination.data(), c.DestinationStride, c.Rows);
    EXPECT_EQ(std::vector<uint8_t>(destination.begin(), destination.begin() + 8), c.Expected);
  }
}

TEST(PixelBufferPoolTest, CreateLikeCarriesOnlyPropagatingAttachments) {
  auto source = Make(8, 8, PixelFormat::kBiPlanar420FullRange);
  source->GetAttachments().Set("ColorPrimaries", std::string("P3_D65"),
                               platform::AttachmentMode::kShouldPropagate);
  source->GetAttachments().Set("FrameCounter", int64_t{9}, platform::AttachmentMode::kShouldNotPropagate);
  PixelBufferPool pool;
  auto like = pool.CreateLike(*source);
  EXPECT_TRUE(PixelBufferPool::IsCompatible(*like, *source));
  EXPECT_EQ(std::get<std::string>(*like->GetAttachments().Get("ColorPrimaries")), "P3_D65");
  EXPECT_FALSE(like->GetAttachments().Get("FrameCounter").has_value());
}

TEST(PixelBufferPoolTest, DisposingTwiceReleasesTheBuffersOnce) {
  int64_t live = PixelBuffer::LiveCount();
  auto source = Make(8, 8, PixelFormat::kBgra);
  auto pool = std::make_unique<PixelBufferPool>();
  pool->GetCopy(*source);
  auto held = pool->GetCopy(*Make(4, 4, PixelFormat::kBgra));
  // These are the source, the kept 8x8 copy and the 4x4 copy; the temporary 4x4 source died with
  // its statement.
  EXPECT_EQ(PixelBuffer::LiveCount(), live + 3);
  pool->Dispose();
  EXPECT_TRUE(pool->IsDisposed());
  EXPECT_EQ(pool->PooledCount(), 0u);
  // The pool let go of both; the one a caller still holds lives on with the caller.
  EXPECT_EQ(PixelBuffer::LiveCount(), live + 2);
  pool->Dispose();
  EXPECT_EQ(PixelBuffer::LiveCount(), live + 2);
  EXPECT_EQ(held.use_count(), 1);
  pool.reset();
  held.reset();
  source.reset();
  EXPECT_EQ(PixelBuffer::LiveCount(), live);
}

}  // namespace
}  // namespace tarvex::extensions
