/*
 * Reads video frames one at a time from a Y4M or raw file into recycled pixel buffers. Open does
 * the setup and hands out a reader only once the size, pixel format and start of the first frame
 * are known. Next takes a buffer, has ReadOne fill it, and on a looping reader seeks back when the
 * data runs out. The position of the one shared stream decides which frame comes next.
 */
#include "platform/framesource/file_frame_reader.h"

#include "platform/framesource/planar_frame_io.h"
#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {

FileFrameReader::FileFrameReader(FrameFileFormat format, bool loop) : format_(format), loop_(loop) {}

int32_t FileFrameReader::Open(const std::filesystem::path& path, FrameFileFormat format, int32_t width,
                              int32_t height, bool loop, std::unique_ptr<FileFrameReader>& out) {
  out.reset();
  std::unique_ptr<FileFrameReader> reader(new FileFrameReader(format, loop));
  reader->file_.open(path, std::ios::binary);
  if (!reader->file_) return media_status::kNotAvailable;
  PixelFormat pixelFormat = PixelFormat::kBiPlanar420VideoRange;
  if (format == FrameFileFormat::kY4m) {
    reader->y4m_ = std::make_unique<Y4mReader>(reader->file_);
    if (reader->y4m_->ReadHeader() != media_status::kOk) return media_status::kBadData;
    const Y4mHeader& header = reader->y4m_->Header();
    width = header.Width;
    height = header.Height;
    pixelFormat = reader->y4m_->FrameFormat();
    // The cast comes before the division, so a rate of 30000:1001 gives about 29.97.
    reader->frameRate_ = static_cast<double>(header.RateNumerator) / header.RateDenominator;
  } else if (width < 1 || height < 1 || width > 16384 || height > 16384) {
    return media_status::kInvalidArgument;
  }
  reader->width_ = width;
  reader->height_ = height;
  reader->buffers_.emplace(width, height, pixelFormat);
  // Taken after any Y4M header has been read, so a loop restarts at the first frame and not at the
  // header.
  reader->firstFrame_ = reader->file_.tellg();
  out = std::move(reader);
  return media_status::kOk;
}

int32_t FileFrameReader::ReadOne(PixelBuffer& frame) {
  switch (format_) {
    case FrameFileFormat::kY4m:
      return y4m_->ReadFrame(frame);
    case FrameFileFormat::kRawNv12:
    case FrameFileFormat::kRawI420: {
      int32_t status = format_ == FrameFileFormat::kRawNv12 ? ReadNv12Frame(file_, frame)
                                                            : ReadI420Frame(file_, frame, scratch_);
      // A raw file has no frame marks: a partial last frame is the end of the file.
      return status == media_status::kBadData ? media_status::kEndOfData : status;
    }
  }
  return media_status::kInvalidArgument;
}

int32_t FileFrameReader::Next(std::shared_ptr<PixelBuffer>& out) {
  out.reset();
  std::shared_ptr<PixelBuffer> frame;
  int32_t status = buffers_->Take(frame);
  if (status != media_status::kOk) return status;
  status = ReadOne(*frame);
  if (status == media_status::kEndOfData && loop_ && framesRead_ > 0) {
    // A read that hits the end leaves the stream failed, and seekg does nothing on a failed
    // stream, so the flags are cleared first.
    file_.clear();
    file_.seekg(firstFrame_);
    status = ReadOne(*frame);
  }
  if (status != media_status::kOk) return status;
  ++framesRead_;
  out = std::move(frame);
  return media_status::kOk;
}

}  // namespace tarvex::platform
