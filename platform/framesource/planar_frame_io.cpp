/*
 * Fills a bi-planar frame from a stream of tightly packed planes. Both readers take the luma row
 * by row through ReadRows; NV12 chroma goes the same way, while I420 chroma passes through a
 * scratch buffer to be interleaved. On a failure the frame may already be partly overwritten.
 */
#include "platform/framesource/planar_frame_io.h"

#include "platform/framesource/yuv_library.h"
#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {

namespace {

// Reads `rows` rows of `rowBytes` into a plane; the status tells whether the stream ended first.
int32_t ReadRows(std::istream& in, uint8_t* plane, size_t stride, int32_t rowBytes, int32_t rows,
                 bool first) {
  // Rows are packed in the stream but `stride` apart in the plane, so the padding after them is
  // left as it was.
  for (int32_t row = 0; row < rows; ++row) {
    in.read(reinterpret_cast<char*>(plane + row * stride), rowBytes);
    if (in.gcount() != rowBytes) {
      // Only a stream with nothing left at the first luma row is a normal end; a single byte
      // followed by the end is already bad data.
      return first && row == 0 && in.gcount() == 0 ? media_status::kEndOfData : media_status::kBadData;
    }
  }
  return media_status::kOk;
}

}  // namespace

int32_t ReadI420Frame(std::istream& in, PixelBuffer& frame, std::vector<uint8_t>& scratch) {
  int32_t chromaWidth = frame.WidthOfPlane(1);
  int32_t chromaHeight = frame.HeightOfPlane(1);
  PixelBufferLock lock(frame, PixelBuffer::kLockWritable);
  int32_t status = ReadRows(in, frame.BaseAddressOfPlane(0), static_cast<size_t>(frame.BytesPerRowOfPlane(0)),
                            frame.Width(), frame.Height(), true);
  if (status != media_status::kOk) return status;
  size_t chromaBytes = static_cast<size_t>(chromaWidth) * chromaHeight;
  // Holds U and then V without padding: a 6 x 4 frame has 3 x 2 chroma samples, so U takes bytes 0
  // to 5 and V 6 to 11.
  scratch.resize(2 * chromaBytes);
  in.read(reinterpret_cast<char*>(scratch.data()), static_cast<std::streamsize>(scratch.size()));
  if (static_cast<size_t>(in.gcount()) != scratch.size()) return media_status::kBadData;
  const YuvFunctions* yuv = Yuv();
  // Checked after the reads, so the stream already stands at the next frame when this fails.
  if (yuv == nullptr) return media_status::kNotAvailable;
  yuv->MergeUVPlane(scratch.data(), chromaWidth, scratch.data() + chromaBytes, chromaWidth,
                    frame.BaseAddressOfPlane(1), frame.BytesPerRowOfPlane(1), chromaWidth, chromaHeight);
  return media_status::kOk;
}

int32_t ReadNv12Frame(std::istream& in, PixelBuffer& frame) {
  PixelBufferLock lock(frame, PixelBuffer::kLockWritable);
  int32_t status = ReadRows(in, frame.BaseAddressOfPlane(0), static_cast<size_t>(frame.BytesPerRowOfPlane(0)),
                            frame.Width(), frame.Height(), true);
  if (status != media_status::kOk) return status;
  // Each chroma sample is a U and V pair, hence two bytes. Passing false makes a stream that ends
  // right after the luma bad data, not a normal end.
  return ReadRows(in, frame.BaseAddressOfPlane(1), static_cast<size_t>(frame.BytesPerRowOfPlane(1)),
                  2 * frame.WidthOfPlane(1), frame.HeightOfPlane(1), false);
}

}  // namespace tarvex::platform
