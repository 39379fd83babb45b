#include "platform/framesource/synthetic_pattern.h"

#include <algorithm>
#include <cstring>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {

namespace {

// The texture is larger than the frame by the distance it slides before it wraps, up to a tile that repeats
// across larger frames: a full-size texture would hold more memory than a frame.
constexpr int32_t kSlideRange = 256;
constexpr int32_t kMaxTextureSide = 512;
constexpr int32_t kSlideX = 3;
constexpr int32_t kSlideY = 2;

// A small fixed generator, so that the picture is the same on every machine and library.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  int32_t Below(int32_t limit) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(limit)); }

 private:
  uint32_t state_;
};

// Copies `count` bytes of a texture row from `start` on, wrapping to the row's start as often as needed.
void CopyWrapped(uint8_t* out, const uint8_t* row, int32_t rowWidth, int32_t start, int32_t count) {
  while (count > 0) {
    const int32_t n = std::min(count, rowWidth - start);
    std::memcpy(out, row + start, static_cast<size_t>(n));
    out += n;
    count -= n;
    start = 0;
  }
}

bool ValidSize(int32_t width, int32_t height) {
  return width >= 2 && height >= 2 && width <= 16384 && height <= 16384 && width % 2 == 0 && height % 2 == 0;
}

}  // namespace

SyntheticPattern::SyntheticPattern(int32_t width, int32_t height, uint32_t seed, bool still)
    : width_(width),
      height_(height),
      still_(still),
      buffers_(width, height, PixelFormat::kBiPlanar420FullRange) {
  if (ValidSize(width, height)) MakeTexture(seed);
}

void SyntheticPattern::MakeTexture(uint32_t seed) {
  textureWidth_ = std::min(width_ + kSlideRange, kMaxTextureSide);
  textureHeight_ = std::min(height_ + kSlideRange, kMaxTextureSide);
  luma_.resize(static_cast<size_t>(textureWidth_) * textureHeight_);
  chroma_.resize(static_cast<size_t>(textureWidth_) * (textureHeight_ / 2));
  Lcg random(seed);

  // Soft gradients underneath, as on a wallpaper.
  for (int32_t y = 0; y < textureHeight_; ++y) {
    uint8_t* row = &luma_[static_cast<size_t>(y) * textureWidth_];
    for (int32_t x = 0; x < textureWidth_; ++x) row[x] = static_cast<uint8_t>(64 + (x + 2 * y) % 128);
  }
  for (int32_t y = 0; y < textureHeight_ / 2; ++y) {
    uint8_t* row = &chroma_[static_cast<size_t>(y) * textureWidth_];
    for (int32_t x = 0; x < textureWidth_; x += 2) {
      row[x] = static_cast<uint8_t>(96 + (x / 2 + y) % 64);
      row[x + 1] = static_cast<uint8_t>(160 - (x + y) % 64);
    }
  }
  // Flat shapes with hard edges, as in a user interface: one per 4000 pixels.
  int64_t shapes = static_cast<int64_t>(textureWidth_) * textureHeight_ / 4000;
  for (int64_t i = 0; i < shapes; ++i) {
    int32_t w = 4 + random.Below(96);
    int32_t h = 4 + random.Below(48);
    int32_t x0 = random.Below(textureWidth_ - w);
    int32_t y0 = random.Below(textureHeight_ - h) & ~1;
    auto value = static_cast<uint8_t>(16 + random.Below(224));
    auto cb = static_cast<uint8_t>(64 + random.Below(128));
    auto cr = static_cast<uint8_t>(64 + random.Below(128));
    for (int32_t y = y0; y < y0 + h; ++y) {
      std::memset(&luma_[static_cast<size_t>(y) * textureWidth_ + x0], value, static_cast<size_t>(w));
    }
    for (int32_t y = y0 / 2; y < (y0 + h) / 2; ++y) {
      uint8_t* row = &chroma_[static_cast<size_t>(y) * textureWidth_];
      for (int32_t x = x0 & ~1; x + 1 < x0 + w; x += 2) {
        row[x] = cb;
        row[x + 1] = cr;
      }
    }
  }
  // Fine grain, small enough for the encoder to keep at a good rate and large enough to cost bits.
  for (auto& sample : luma_) {
    int32_t value = sample + random.Below(13) - 6;
    sample = static_cast<uint8_t>(std::clamp(value, 0, 255));
  }
}

void SyntheticPattern::Render(int64_t index, PixelBuffer& buffer) const {
  int64_t step = still_ ? 0 : index;
  auto offsetX = static_cast<int32_t>(step * kSlideX % kSlideRange % textureWidth_) & ~1;
  auto offsetY = static_cast<int32_t>(step * kSlideY % kSlideRange % textureHeight_) & ~1;
  uint8_t* lumaPlane = buffer.BaseAddressOfPlane(0);
  size_t lumaStride = static_cast<size_t>(buffer.BytesPerRowOfPlane(0));
  for (int32_t y = 0; y < height_; ++y) {
    const int32_t row = (y + offsetY) % textureHeight_;
    CopyWrapped(lumaPlane + y * lumaStride, &luma_[static_cast<size_t>(row) * textureWidth_], textureWidth_,
                offsetX, width_);
  }
  uint8_t* chromaPlane = buffer.BaseAddressOfPlane(1);
  size_t chromaStride = static_cast<size_t>(buffer.BytesPerRowOfPlane(1));
  for (int32_t y = 0; y < height_ / 2; ++y) {
    const int32_t row = (y + offsetY / 2) % (textureHeight_ / 2);
    CopyWrapped(chromaPlane + y * chromaStride, &chroma_[static_cast<size_t>(row) * textureWidth_], textureWidth_,
                offsetX, width_);
  }
  // The frame number, one block per bit.
  auto stamp = static_cast<uint32_t>(still_ ? 0 : index);
  int32_t blocks = std::min(kStampBits, width_ / kStampBlock);
  for (int32_t bit = 0; bit < blocks; ++bit) {
    uint8_t value = (stamp >> bit) & 1 ? 255 : 0;
    for (int32_t y = 0; y < std::min(kStampBlock, height_); ++y) {
      std::memset(lumaPlane + y * lumaStride + bit * kStampBlock, value, kStampBlock);
    }
    for (int32_t y = 0; y < std::min(kStampBlock, height_) / 2; ++y) {
      std::memset(chromaPlane + y * chromaStride + bit * kStampBlock, 128, kStampBlock);
    }
  }
}

int32_t SyntheticPattern::Next(std::shared_ptr<PixelBuffer>& out) {
  out.reset();
  if (!ValidSize(width_, height_)) return media_status::kInvalidArgument;
  std::shared_ptr<PixelBuffer> buffer;
  int32_t status = buffers_.Take(buffer);
  if (status != media_status::kOk) return status;
  {
    PixelBufferLock lock(*buffer, PixelBuffer::kLockWritable);
    Render(frameIndex_, *buffer);
  }
  ++frameIndex_;
  out = std::move(buffer);
  return media_status::kOk;
}

}  // namespace tarvex::platform
