#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "platform/framesource/y4m_header.h"
#include "platform/pixelbuffer/pixel_buffer.h"

namespace tarvex::platform {

// Reads a YUV4MPEG2 stream (layout in y4m_header.h) frame by frame into bi-planar buffers (NV12, video or
// full range as the header says). Lines longer than kY4mMaxLineLength are refused, so a stream without line
// ends costs one bounded read, never an unbounded buffer.
class Y4mReader {
 public:
  explicit Y4mReader(std::istream& in) : in_(in) {}

  // Reads the stream header: kOk or kBadData.
  int32_t ReadHeader();
  const Y4mHeader& Header() const { return header_; }

  // Reads the next frame into `frame`, which has the header's size and a bi-planar format: kOk; kEndOfData
  // when the stream ends between frames; kBadData for a bad frame line or a frame cut short.
  int32_t ReadFrame(PixelBuffer& frame);
  PixelFormat FrameFormat() const {
    return header_.FullRange ? PixelFormat::kBiPlanar420FullRange : PixelFormat::kBiPlanar420VideoRange;
  }

 private:
  // kOk with the line in `line`, kEndOfData when the stream is at its end, kBadData for a line too long.
  int32_t ReadLine(std::string& line);

  std::istream& in_;
  Y4mHeader header_;
  std::string line_;
  std::vector<uint8_t> scratch_;
};

}  // namespace tarvex::platform
