/*
 * Checks that FrameBufferRecycler reuses a buffer only after its holder lets go, and keeps no more
 * buffers than its capacity, by comparing addresses and the count of live buffers.
 */
#include "platform/framesource/frame_buffer_recycler.h"

#include <gtest/gtest.h>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {
namespace {

TEST(FrameBufferRecyclerTest, ReusesOnlyBuffersNobodyElseHolds) {
  // Counts are compared with this starting value, so buffers alive elsewhere do not matter.
  int64_t live = PixelBuffer::LiveCount();
  {
    FrameBufferRecycler recycler(16, 8, PixelFormat::kBiPlanar420FullRange, 2);
    std::shared_ptr<PixelBuffer> a;
    std::shared_ptr<PixelBuffer> b;
    std::shared_ptr<PixelBuffer> c;
    ASSERT_EQ(recycler.Take(a), media_status::kOk);
    ASSERT_EQ(recycler.Take(b), media_status::kOk);
    EXPECT_NE(a, b);  // a is still held
    ASSERT_EQ(recycler.Take(c), media_status::kOk);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    PixelBuffer* first = a.get();
    a.reset();
    std::shared_ptr<PixelBuffer> again;
    ASSERT_EQ(recycler.Take(again), media_status::kOk);
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->Width(), 16);
    EXPECT_EQ(again->Format(), PixelFormat::kBiPlanar420FullRange);
    // Beyond the capacity nothing is kept: the unkept buffer goes when its holder lets go.
    c.reset();
    // With a capacity of 2, the recycler keeps the buffers first given to a and b; the third, held
    // only by c, is gone.
    EXPECT_EQ(PixelBuffer::LiveCount(), live + 2);
  }
  EXPECT_EQ(PixelBuffer::LiveCount(), live);
}

}  // namespace
}  // namespace tarvex::platform
