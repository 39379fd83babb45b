#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/framesource/frame_buffer_recycler.h"
#include "platform/framesource/frame_generator.h"
#include "platform/framesource/y4m_reader.h"

namespace tarvex::platform {

enum class FrameFileFormat {
  kY4m,      // YUV4MPEG2, 4:2:0; the size and rate come from its header
  kRawNv12,  // frames of NV12 back to back, size given
  kRawI420,  // frames of I420 back to back, size given
};

// Frames from a file, in order, as bi-planar buffers; with `loop` the file starts over after its last
// frame. A raw file ending inside a frame ends there (the partial frame is not delivered); a Y4M file that
// is cut short or malformed answers kBadData.
class FileFrameReader final : public FrameGenerator {
 public:
  // kOk; kNotAvailable when the file cannot be opened; kBadData for a bad Y4M header; kInvalidArgument for a
  // raw size outside 1..16384.
  static int32_t Open(const std::filesystem::path& path, FrameFileFormat format, int32_t width,
                      int32_t height, bool loop, std::unique_ptr<FileFrameReader>& out);

  int32_t Next(std::shared_ptr<PixelBuffer>& out) override;
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  // The frame rate a Y4M header names; none for a raw file.
  std::optional<double> FrameRate() const { return frameRate_; }

 private:
  FileFrameReader(FrameFileFormat format, bool loop);
  int32_t ReadOne(PixelBuffer& frame);

  FrameFileFormat format_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool loop_;
  std::optional<double> frameRate_;
  std::ifstream file_;
  std::unique_ptr<Y4mReader> y4m_;
  std::streampos firstFrame_{0};
  int64_t framesRead_ = 0;
  std::vector<uint8_t> scratch_;
  std::optional<FrameBufferRecycler> buffers_;  // made once the size is known
};

}  // namespace tarvex::platform
