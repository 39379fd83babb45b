#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/framesource/frame_buffer_recycler.h"
#include "platform/framesource/frame_generator.h"

struct xcb_connection_t;

namespace tarvex::platform {

struct XcbFunctions;

// Frames of an X11 screen: the root window read through XCB shared memory (MIT-SHM) and converted from
// BGRA to video-range NV12 with libyuv. The captured area is the root window's size when opened, trimmed to
// even numbers for 4:2:0.
class X11ScreenCapture final : public FrameGenerator {
 public:
  // Opens `display` (":1"; empty for $DISPLAY). kNotAvailable when XCB or libyuv cannot be loaded, there is no
  // display, the server lacks shared memory or the screen is not 32 bits per pixel; kAllocationFailed when the
  // segment cannot be made.
  static int32_t Open(const std::string& display, std::unique_ptr<X11ScreenCapture>& out);
  ~X11ScreenCapture() override;
  X11ScreenCapture(const X11ScreenCapture&) = delete;
  X11ScreenCapture& operator=(const X11ScreenCapture&) = delete;

  // kOk and the screen as it is now; kNotAvailable when the server refuses the image or has gone.
  int32_t Next(std::shared_ptr<PixelBuffer>& out) override;
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }

 private:
  X11ScreenCapture() = default;

  const XcbFunctions* xcb_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int shmId_ = -1;
  uint8_t* shmAddress_ = nullptr;
  uint32_t segment_ = 0;
  bool attached_ = false;
  std::optional<FrameBufferRecycler> buffers_;
};

}  // namespace tarvex::platform
