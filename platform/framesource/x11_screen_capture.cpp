/*
 * Captures an X11 root window into NV12 frames through a shared memory segment that both this
 * process and the X server attach. Open connects, checks the pixel layout, makes the segment and
 * hands out the object once every step has worked. Each Next has the server write the screen into
 * that one segment, then converts it into a buffer from the recycler. Since the segment is shared
 * by all calls, calls of Next on one object must not overlap.
 */
#include "platform/framesource/x11_screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

#include "platform/framesource/xcb_library.h"
#include "platform/framesource/yuv_library.h"
#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {

namespace {

constexpr int kBytesPerPixel = 4;

// Depth and storage size differ: a 24-bit depth may be stored in 32 or 24 bits per pixel, and the
// server's format list tells which. A depth not listed counts as unsuitable.
bool ScreenHas32BitPixels(const XcbFunctions& xcb, const xcb_setup_t* setup, uint8_t depth) {
  for (auto formats = xcb.setup_pixmap_formats_iterator(setup); formats.rem; xcb.format_next(&formats)) {
    if (formats.data->depth == depth) return formats.data->bits_per_pixel == 32;
  }
  return false;
}

}  // namespace

int32_t X11ScreenCapture::Open(const std::string& display, std::unique_ptr<X11ScreenCapture>& out) {
  out.reset();
  const XcbFunctions* functions = Xcb();
  if (functions == nullptr || Yuv() == nullptr) return media_status::kNotAvailable;
  const XcbFunctions& xcb = *functions;
  // Owns whatever has been set up so far: on an early return its destructor releases just the
  // parts whose fields are set.
  std::unique_ptr<X11ScreenCapture> capture(new X11ScreenCapture());
  capture->xcb_ = functions;
  int screenNumber = 0;
  capture->connection_ = xcb.connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  // XCB returns a connection object even when connecting fails, so the error check, not a null
  // test, tells. The failed object still has to be disconnected, which the destructor does.
  if (xcb.connection_has_error(capture->connection_)) return media_status::kNotAvailable;
  xcb_connection_t* connection = capture->connection_;

  const xcb_setup_t* setup = xcb.get_setup(connection);
  auto screens = xcb.setup_roots_iterator(setup);
  // Steps to the screen the display name selects, as in ":1.0", where the number after the dot is
  // the screen.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb.screen_next(&screens);
  if (!screens.rem) return media_status::kNotAvailable;
  const xcb_screen_t* screen = screens.data;
  if ((screen->root_depth != 24 && screen->root_depth != 32) ||
      !ScreenHas32BitPixels(xcb, setup, screen->root_depth)) {
    return media_status::kNotAvailable;
  }
  capture->root_ = screen->root;
  // Clears the lowest bit: a width of 1367 becomes 1366, and a width of 1 becomes 0 and is refused
  // below.
  capture->width_ = screen->width_in_pixels & ~1;
  capture->height_ = screen->height_in_pixels & ~1;
  if (capture->width_ < 2 || capture->height_ < 2) return media_status::kNotAvailable;

  xcb_shm_query_version_reply_t* version =
      xcb.shm_query_version_reply(connection, xcb.shm_query_version(connection), nullptr);
  if (version == nullptr) return media_status::kNotAvailable;
  // XCB replies and errors are allocated with malloc and belong to the caller.
  std::free(version);

  size_t bytes = static_cast<size_t>(capture->width_) * capture->height_ * kBytesPerPixel;
  capture->shmId_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (capture->shmId_ < 0) return media_status::kAllocationFailed;
  void* address = shmat(capture->shmId_, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) return media_status::kAllocationFailed;
  capture->shmAddress_ = static_cast<uint8_t*>(address);
  capture->segment_ = xcb.generate_id(connection);
  // Waits for the server's answer. The segment may be marked for removal only after the server has
  // attached, or its attach could fail.
  xcb_generic_error_t* error = xcb.request_check(
      connection, xcb.shm_attach_checked(connection, capture->segment_, capture->shmId_, 0));
  if (error != nullptr) {
    std::free(error);
    return media_status::kNotAvailable;  // a server on another machine cannot share our memory
  }
  capture->attached_ = true;
  // Both sides have attached: the segment goes away with the last detach, even if this process dies.
  shmctl(capture->shmId_, IPC_RMID, nullptr);
  // Tells the destructor that the removal is already done.
  capture->shmId_ = -1;
  capture->buffers_.emplace(capture->width_, capture->height_, PixelFormat::kBiPlanar420VideoRange);
  out = std::move(capture);
  return media_status::kOk;
}

// The detach request needs the connection, so it goes before the disconnect. shmId_ is still set
// only when Open stopped between making the segment and marking it for removal.
X11ScreenCapture::~X11ScreenCapture() {
  if (attached_) xcb_->shm_detach(connection_, segment_);
  if (connection_ != nullptr) xcb_->disconnect(connection_);
  if (shmAddress_ != nullptr) shmdt(shmAddress_);
  if (shmId_ >= 0) shmctl(shmId_, IPC_RMID, nullptr);
}

int32_t X11ScreenCapture::Next(std::shared_ptr<PixelBuffer>& out) {
  out.reset();
  xcb_generic_error_t* error = nullptr;
  auto cookie =
      xcb_->shm_get_image(connection_, root_, 0, 0, static_cast<uint16_t>(width_),
                          static_cast<uint16_t>(height_), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
  // Blocks until the server has written the image into the segment, so the pixels are complete
  // when the conversion reads them.
  xcb_shm_get_image_reply_t* reply = xcb_->shm_get_image_reply(connection_, cookie, &error);
  std::free(error);
  if (reply == nullptr) return media_status::kNotAvailable;
  std::free(reply);

  std::shared_ptr<PixelBuffer> frame;
  int32_t status = buffers_->Take(frame);
  if (status != media_status::kOk) return status;
  {
    // The inner scope ends the lock before the frame is handed to the caller.
    PixelBufferLock lock(*frame, PixelBuffer::kLockWritable);
    // libyuv's ARGB is B, G, R, A in memory: the X server's 32-bit little-endian pixels.
    Yuv()->ARGBToNV12(shmAddress_, width_ * kBytesPerPixel, frame->BaseAddressOfPlane(0),
                      frame->BytesPerRowOfPlane(0), frame->BaseAddressOfPlane(1),
                      frame->BytesPerRowOfPlane(1), width_, height_);
  }
  out = std::move(frame);
  return media_status::kOk;
}

}  // namespace tarvex::platform
