#pragma once

#include <cstdint>
#include <vector>

#include "platform/framesource/frame_buffer_recycler.h"
#include "platform/framesource/frame_generator.h"

namespace tarvex::platform {

// A deterministic moving test picture in full-range NV12: a detailed texture (shapes, gradients and fine
// grain made from `seed`, at most 512x512 and repeated across larger frames) that slides a few pixels per
// frame, with the frame number stamped in the top-left corner as a row of black and white blocks (bit 0
// first). Frame n is the same for every instance with the
// same size and seed, so a test can make the frames again instead of keeping them. In still mode every
// frame is frame 0.
class SyntheticPattern final : public FrameGenerator {
 public:
  // Sizes are even and within 2..16384 (checked by Next, which answers kInvalidArgument otherwise).
  SyntheticPattern(int32_t width, int32_t height, uint32_t seed = 1, bool still = false);

  int32_t Next(std::shared_ptr<PixelBuffer>& out) override;
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }

  // The number of the frame the next call of Next makes.
  int64_t FrameIndex() const { return frameIndex_; }
  // Fills `buffer` (of this pattern's size, bi-planar) with frame `index`.
  void Render(int64_t index, PixelBuffer& buffer) const;

  static constexpr int32_t kStampBlock = 8;
  static constexpr int32_t kStampBits = 32;

 private:
  void MakeTexture(uint32_t seed);

  int32_t width_;
  int32_t height_;
  bool still_;
  int64_t frameIndex_ = 0;
  int32_t textureWidth_ = 0;
  int32_t textureHeight_ = 0;
  std::vector<uint8_t> luma_;    // textureWidth_ x textureHeight_
  std::vector<uint8_t> chroma_;  // interleaved Cb/Cr, textureWidth_ x textureHeight_/2
  FrameBufferRecycler buffers_;
};

}  // namespace tarvex::platform
