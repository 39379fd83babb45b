/*
 * Checks the pixel buffer through its public calls: plane layout by format, refused arguments,
 * caller-chosen strides, lock balance, instance counting, creation attributes and memory supplied
 * by the caller. Several tests loop over a table of inputs and expected results, so a new case is
 * usually a new row. The live counter is shared by the whole process, so tests compare it with a
 * value read at their start, not with zero.
 */
#include "platform/pixelbuffer/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {
namespace {

// One expected layout. The RowBytes fields are lower bounds, because a buffer may pad its rows,
// while the row counts of a planar format must match exactly. Planes is 0 for a packed format,
// whose single block is then described by RowBytes0 and Rows0.
struct GeometryCase {
  PixelFormat Format;
  int32_t Width;
  int32_t Height;
  int32_t Planes;
  int32_t RowBytes0;
  int32_t Rows0;
  int32_t RowBytes1;
  int32_t Rows1;
};

TEST(PixelBufferTest, PlaneGeometryFollowsTheFormat) {
  // The 5x3 case has odd sides, so chroma rounds up: 3 pairs of 2 bytes make 6 bytes a row, and
  // there are 2 rows. For BGRA, 7 pixels of 4 bytes make 28.
  const GeometryCase cases[] = {
      {PixelFormat::kBiPlanar420FullRange, 1170, 2532, 2, 1170, 2532, 1170, 1266},
      {PixelFormat::kBiPlanar420VideoRange, 5, 3, 2, 5, 3, 6, 2},
      {PixelFormat::kBgra, 7, 2, 0, 28, 2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
    std::shared_ptr<PixelBuffer> buffer;
    ASSERT_EQ(PixelBuffer::Create(c.Width, c.Height, c.Format, buffer), media_status::kOk);
    EXPECT_EQ(buffer->PlaneCount(), c.Planes);
    // A packed buffer counts no planes, so even plane 0 has no address and the layout is read
    // through the whole-buffer calls.
    if (c.Planes == 0) {
      EXPECT_GE(buffer->BytesPerRow(), c.RowBytes0);
      EXPECT_EQ(buffer->BaseAddressOfPlane(0), nullptr);
      EXPECT_GE(buffer->DataSize(), static_cast<size_t>(c.RowBytes0) * c.Rows0);
      continue;
    }
    EXPECT_EQ(buffer->HeightOfPlane(0), c.Rows0);
    EXPECT_EQ(buffer->HeightOfPlane(1), c.Rows1);
    EXPECT_GE(buffer->BytesPerRowOfPlane(0), c.RowBytes0);
    EXPECT_GE(buffer->BytesPerRowOfPlane(1), c.RowBytes1);
    // Neither planar width is a multiple of 64, so this holds only if rows are padded: 1170 needs
    // at least 1216 bytes and 5 needs at least 64.
    EXPECT_EQ(buffer->BytesPerRowOfPlane(0) % 64, 0);
    // The chroma plane starts after the last luma row: writing every luma row in full leaves it untouched.
    std::memset(buffer->BaseAddressOfPlane(1), 0x55,
                static_cast<size_t>(buffer->BytesPerRowOfPlane(1)) * buffer->HeightOfPlane(1));
    // The whole stride is written, padding included. In the 5x3 case a chroma plane placed at
    // width times height, byte 15, would be overwritten.
    for (int32_t row = 0; row < c.Rows0; ++row) {
      std::memset(buffer->BaseAddressOfPlane(0) + static_cast<size_t>(row) * buffer->BytesPerRowOfPlane(0),
                  0xAA, buffer->BytesPerRowOfPlane(0));
    }
    const uint8_t* chroma = buffer->BaseAddressOfPlane(1);
    size_t chromaBytes = static_cast<size_t>(buffer->BytesPerRowOfPlane(1)) * buffer->HeightOfPlane(1);
    // The chroma plane may end exactly where the data ends, but not beyond it.
    EXPECT_LE(chroma + chromaBytes, buffer->BaseAddress() + buffer->DataSize());
    // ASSERT stops at the first changed byte, which avoids one failure message for each byte of a
    // large plane.
    for (size_t i = 0; i < chromaBytes; ++i) ASSERT_EQ(chroma[i], 0x55) << i;
    // Plane indexes outside 0 and 1 give null or 0, on either side of the range.
    EXPECT_EQ(buffer->BaseAddressOfPlane(2), nullptr);
    EXPECT_EQ(buffer->BytesPerRowOfPlane(-1), 0);
  }
}

TEST(PixelBufferTest, CreateRefusesBadGeometry) {
  // The stride rows are each one byte short. Ten BGRA pixels need 40 bytes and get 39; ten chroma
  // columns need 5 pairs, 10 bytes, and get 9, although the luma stride of 16 is enough.
  struct Case {
    int32_t Width;
    int32_t Height;
    PixelFormat Format;
    std::array<int32_t, 2> Strides;
  } const cases[] = {
      {0, 10, PixelFormat::kBgra, {0, 0}},
      {10, -1, PixelFormat::kBgra, {0, 0}},
      {16385, 2, PixelFormat::kBiPlanar420FullRange, {0, 0}},
      {10, 10, static_cast<PixelFormat>(0x79757679), {0, 0}},
      {10, 10, PixelFormat::kBgra, {39, 0}},
      {10, 10, PixelFormat::kBiPlanar420FullRange, {16, 9}},
  };
  // Read before the loop so that a refused creation which left an instance behind would show as a
  // difference at the end.
  int64_t live = PixelBuffer::LiveCount();
  for (const auto& c : cases) {
    std::shared_ptr<PixelBuffer> buffer;
    PixelBufferOptions options;
    options.BytesPerRow = c.Strides;
    EXPECT_EQ(PixelBuffer::Create(c.Width, c.Height, c.Format, options, buffer),
              media_status::kInvalidArgument);
    EXPECT_EQ(buffer, nullptr);
  }
  EXPECT_EQ(PixelBuffer::LiveCount(), live);
}

TEST(PixelBufferTest, ExplicitStridesAreKept) {
  std::shared_ptr<PixelBuffer> buffer;
  PixelBufferOptions options;
  // Neither stride is a multiple of 64, so the test would notice if the padding of default strides
  // were applied to explicit ones too.
  options.BytesPerRow = {100, 120};
  ASSERT_EQ(PixelBuffer::Create(96, 10, PixelFormat::kBiPlanar420VideoRange, options, buffer),
            media_status::kOk);
  EXPECT_EQ(buffer->BytesPerRowOfPlane(0), 100);
  EXPECT_EQ(buffer->BytesPerRowOfPlane(1), 120);
  // Ten luma rows of 100 bytes put chroma at 1000; its 5 rows of 120 bytes add 600, with no gap
  // and no tail.
  EXPECT_EQ(buffer->BaseAddressOfPlane(1) - buffer->BaseAddressOfPlane(0), 1000);
  EXPECT_EQ(buffer->DataSize(), 1000u + 600u);
}

TEST(PixelBufferTest, UnlockMustMatchALockOfTheSameKind) {
  std::shared_ptr<PixelBuffer> buffer;
  ASSERT_EQ(PixelBuffer::Create(4, 4, PixelFormat::kBgra, buffer), media_status::kOk);
  EXPECT_EQ(buffer->Unlock(PixelBuffer::kLockReadOnly), media_status::kUnbalancedUnlock);
  EXPECT_EQ(buffer->Lock(PixelBuffer::kLockReadOnly), media_status::kOk);
  // An unlock of the wrong kind is refused and must leave the read-only lock in place, which the
  // next check confirms.
  EXPECT_EQ(buffer->Unlock(PixelBuffer::kLockWritable), media_status::kUnbalancedUnlock);
  EXPECT_TRUE(buffer->IsLocked());
  // Read-only locks nest: this second one means two matching unlocks are needed, and a third is
  // refused as unbalanced.
  EXPECT_EQ(buffer->Lock(PixelBuffer::kLockReadOnly), media_status::kOk);
  EXPECT_EQ(buffer->Unlock(PixelBuffer::kLockReadOnly), media_status::kOk);
  EXPECT_EQ(buffer->Unlock(PixelBuffer::kLockReadOnly), media_status::kOk);
  EXPECT_FALSE(buffer->IsLocked());
  EXPECT_EQ(buffer->Unlock(PixelBuffer::kLockReadOnly), media_status::kUnbalancedUnlock);
  EXPECT_EQ(buffer->Lock(0x10), media_status::kInvalidArgument);
  {
    // The scoped lock releases in its destructor, so the buffer is unlocked again once the block
    // ends.
    PixelBufferLock lock(*buffer, PixelBuffer::kLockWritable);
    EXPECT_TRUE(buffer->IsLocked());
  }
  EXPECT_FALSE(buffer->IsLocked());
}

TEST(PixelBufferTest, LiveCountFollowsTheLastReference) {
  int64_t live = PixelBuffer::LiveCount();
  std::shared_ptr<PixelBuffer> buffer;
  ASSERT_EQ(PixelBuffer::Create(8, 8, PixelFormat::kBiPlanar420FullRange, buffer), media_status::kOk);
  // Copying the pointer adds a reference, not a buffer, so the count rises by one in total and
  // falls only when the second pointer is reset.
  auto second = buffer;
  EXPECT_EQ(PixelBuffer::LiveCount(), live + 1);
  buffer.reset();
  EXPECT_EQ(PixelBuffer::LiveCount(), live + 1);
  second.reset();
  EXPECT_EQ(PixelBuffer::LiveCount(), live);
}

TEST(PixelBufferTest, AttributesBecomePropagatingAttachments) {
  PixelBufferOptions options;
  options.Attributes["ColorPrimaries"] = std::string("ITU_R_709_2");
  std::shared_ptr<PixelBuffer> buffer;
  ASSERT_EQ(PixelBuffer::Create(2, 2, PixelFormat::kBgra, options, buffer), media_status::kOk);
  // This second attachment has the other mode, so a propagated size of 1 proves that OfMode
  // filters and that creation attributes are stored as propagating.
  buffer->GetAttachments().Set("Local", int64_t{7}, AttachmentMode::kShouldNotPropagate);
  auto propagated = buffer->GetAttachments().OfMode(AttachmentMode::kShouldPropagate);
  ASSERT_EQ(propagated.size(), 1u);
  EXPECT_EQ(std::get<std::string>(propagated.at("ColorPrimaries")), "ITU_R_709_2");
  EXPECT_EQ(std::get<int64_t>(*buffer->GetAttachments().Get("Local")), 7);
}

TEST(PixelBufferTest, BytesOfSomeoneElseAreUsedInPlaceAndGivenBackOnce) {
  struct Case {
    const char* name;
    int32_t width;
    size_t size;
    bool withBytes;
    int32_t status;
  };
  // 64x4 NV12 at the natural stride: 256 luma bytes and 128 chroma bytes.
  const Case cases[] = {
      {"exact room", 64, 384, true, media_status::kOk},
      {"more room", 64, 4096, true, media_status::kOk},
      {"too little room", 64, 383, true, media_status::kInvalidArgument},
      {"no bytes", 64, 384, false, media_status::kInvalidArgument},
      {"bad geometry", 0, 384, true, media_status::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(c.size, 7);
    // Counts runs of the release callback. It must run exactly once whatever the outcome: at once
    // when creation is refused, even with null bytes, otherwise when the last reference goes. A
    // caller must therefore not free the bytes itself after a failure.
    int released = 0;
    std::shared_ptr<PixelBuffer> buffer;
    EXPECT_EQ(PixelBuffer::CreateWithBytes(c.width, 4, PixelFormat::kBiPlanar420FullRange, {},
                                           c.withBytes ? bytes.data() : nullptr, c.size, [&] { ++released; }, buffer),
              c.status);
    if (c.status != media_status::kOk) {
      EXPECT_FALSE(buffer);
      EXPECT_EQ(released, 1);
      continue;
    }
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->BaseAddressOfPlane(0), bytes.data());
    // Four luma rows of 64 bytes put chroma at 256. The width is already a multiple of 64, so no
    // padding shifts it.
    EXPECT_EQ(buffer->BaseAddressOfPlane(1), bytes.data() + 256);
    EXPECT_EQ(buffer->BaseAddressOfPlane(1)[0], 7);  // nothing cleared
    EXPECT_EQ(released, 0);
    buffer.reset();
    EXPECT_EQ(released, 1);
  }
}

}  // namespace
}  // namespace tarvex::platform
