#include "platform/framesource/x11_screen_capture.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/testing/outside_peer.h"
#include "platform/framesource/testing/xvfb_server.h"
#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {
namespace {

// A light red window (0xFF8080 on the 24-bit TrueColor screen) the test moves around the black screen.
class Window {
 public:
  explicit Window(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    id_ = xcb_generate_id(connection_);
    uint32_t values[] = {0xFF8080, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, screen->root, 16, 16, 64, 48, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, id_);
    xcb_flush(connection_);
  }
  ~Window() { xcb_disconnect(connection_); }
  void MoveTo(int32_t x, int32_t y) {
    uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    xcb_configure_window(connection_, id_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    // A round trip, so the server has done the move before the test looks.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  void Sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t id_;
};

uint8_t LumaAt(const PixelBuffer& frame, int32_t x, int32_t y) {
  return frame.BaseAddressOfPlane(0)[static_cast<size_t>(y) * frame.BytesPerRowOfPlane(0) + x];
}

// Captures until the luma at (x, y) is bright (or dark), for at most a few seconds of the server's drawing.
std::shared_ptr<PixelBuffer> CaptureUntil(X11ScreenCapture& capture, int32_t x, int32_t y, bool bright) {
  std::shared_ptr<PixelBuffer> frame;
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (capture.Next(frame) != media_status::kOk) return nullptr;
    if ((LumaAt(*frame, x, y) > 120) == bright) return frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return frame;
}

TEST(X11ScreenCaptureTest, FramesHaveTheScreenSizeAndFollowAMovingWindow) {
  TARVEX_REQUIRE_PROGRAM("Xvfb");
  testing_support::XvfbServer server;
  ASSERT_TRUE(server.Start("320x240x24"));
  std::unique_ptr<X11ScreenCapture> capture;
  ASSERT_EQ(X11ScreenCapture::Open(server.Display(), capture), media_status::kOk);
  EXPECT_EQ(capture->Width(), 320);
  EXPECT_EQ(capture->Height(), 240);

  Window window(server.Display());
  window.Sync();
  auto first = CaptureUntil(*capture, 40, 40, true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Width(), 320);
  EXPECT_EQ(first->Height(), 240);
  EXPECT_EQ(first->Format(), PixelFormat::kBiPlanar420VideoRange);
  EXPECT_NEAR(LumaAt(*first, 40, 40), 158, 4);  // inside the window
  EXPECT_LT(LumaAt(*first, 240, 200), 40);      // the black screen

  window.MoveTo(220, 170);
  auto moved = CaptureUntil(*capture, 240, 200, true);
  ASSERT_NE(moved, nullptr);
  EXPECT_NEAR(LumaAt(*moved, 240, 200), 158, 4);
  EXPECT_LT(LumaAt(*moved, 40, 40), 40);
  // Cb then Cr of the window (BT.601 video range): a swapped or misplaced chroma plane shows here.
  const uint8_t* chroma = moved->BaseAddressOfPlane(1) + 100 * moved->BytesPerRowOfPlane(1) + 240;
  EXPECT_NEAR(chroma[0], 109, 4);
  EXPECT_NEAR(chroma[1], 184, 4);
}

TEST(X11ScreenCaptureTest, OpenAnswersNotAvailableWithoutADisplay) {
  std::unique_ptr<X11ScreenCapture> capture;
  EXPECT_EQ(X11ScreenCapture::Open(":65000", capture), media_status::kNotAvailable);
  EXPECT_EQ(capture, nullptr);
}

}  // namespace
}  // namespace tarvex::platform
