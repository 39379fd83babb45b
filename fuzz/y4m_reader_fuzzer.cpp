// Feeds arbitrary bytes to the Y4M reader as a file: the header and every frame either parse or answer a
// failure status, and every read stays inside the frame buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/framesource/y4m_reader.h"
#include "platform/pixelbuffer/media_status.h"

namespace {

using namespace tarvex::platform;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Frames above this many pixels are not read here: their buffers would only slow the fuzzer down.
constexpr int64_t kMaxFuzzPixels = int64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  Y4mReader reader(in);
  int32_t status = reader.ReadHeader();
  if (status != media_status::kOk) {
    Check(status == media_status::kBadData);
    return 0;
  }
  const Y4mHeader& header = reader.Header();
  Check(header.Width >= 1 && header.Width <= 16384 && header.Height >= 1 && header.Height <= 16384);
  Check(header.RateNumerator > 0 && header.RateDenominator > 0);
  if (static_cast<int64_t>(header.Width) * header.Height > kMaxFuzzPixels) return 0;

  std::shared_ptr<PixelBuffer> frame;
  Check(PixelBuffer::Create(header.Width, header.Height, reader.FrameFormat(), frame) == media_status::kOk);
  for (int i = 0; i < 16; ++i) {
    status = reader.ReadFrame(*frame);
    if (status == media_status::kOk) continue;
    Check(status == media_status::kEndOfData || status == media_status::kBadData);
    break;
  }
  Check(!frame->IsLocked());
  return 0;
}
