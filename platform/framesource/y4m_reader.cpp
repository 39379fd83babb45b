/*
 * Reads a stream in order: ReadHeader once, then ReadFrame for each frame, which takes the frame
 * line and the samples after it.
 */
#include "platform/framesource/y4m_reader.h"

#include "platform/framesource/planar_frame_io.h"
#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {

int32_t Y4mReader::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    int c = in_.get();
    if (c == std::char_traits<char>::eof())
      return line.empty() ? media_status::kEndOfData : media_status::kBadData;
    if (c == '\n') return media_status::kOk;
    // Bounds memory when no line end comes: 1024 characters pass, one more is refused.
    if (line.size() == kY4mMaxLineLength) return media_status::kBadData;
    line.push_back(static_cast<char>(c));
  }
}

int32_t Y4mReader::ReadHeader() {
  int32_t status = ReadLine(line_);
  // Even an empty stream is bad data here, as a header is required.
  if (status != media_status::kOk) return media_status::kBadData;
  return ParseY4mHeader(line_, header_);
}

int32_t Y4mReader::ReadFrame(PixelBuffer& frame) {
  if (header_.Width == 0 || frame.Width() != header_.Width || frame.Height() != header_.Height ||
      frame.PlaneCount() != 2) {
    return media_status::kInvalidArgument;
  }
  int32_t status = ReadLine(line_);
  // kEndOfData passes through: the stream ended between frames.
  if (status != media_status::kOk) return status;
  if (ParseY4mFrameLine(line_) != media_status::kOk) return media_status::kBadData;
  status = ReadI420Frame(in_, frame, scratch_);
  // An end inside the samples is a cut-off frame, not a normal end.
  return status == media_status::kEndOfData ? media_status::kBadData : status;
}

}  // namespace tarvex::platform
