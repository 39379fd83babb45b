#include "platform/compression/x264_parameters.h"

#include <algorithm>

namespace tarvex::platform {

bool FillX264Parameters(const X264StreamSettings& settings, x264_param_t& param) {
  if (x264_param_default_preset(&param, "veryfast", "zerolatency") < 0) return false;
  param.i_log_level = X264_LOG_NONE;
  // Two slices encoded side by side: a full phone screen then keeps up with 30 frames a second with room to
  // spare, with no frame of delay (slices, unlike frame threads, finish each frame in its own call) and
  // about 3 MB more than one thread.
  param.i_threads = 2;
  param.i_lookahead_threads = 1;
  param.b_sliced_threads = 1;
  param.i_width = settings.Width;
  param.i_height = settings.Height;
  param.i_csp = X264_CSP_NV12;
  param.vui.b_fullrange = settings.FullRange ? 1 : 0;
  param.i_keyint_max = settings.MaxKeyFrameInterval;
  param.i_fps_num = static_cast<uint32_t>(settings.FrameRate);
  param.i_fps_den = 1;
  param.i_timebase_num = 1;
  param.i_timebase_den = 1000;
  // Variable-frame-rate rate control holds every frame back until the next one arrives (it sizes a frame by
  // the time to its successor), which would delay each frame of a still screen by a whole resend period.
  // Rate control therefore counts frames at the expected rate; the time stamps still pass through.
  param.b_vfr_input = 0;
  param.rc.i_rc_method = X264_RC_ABR;
  const int kbits = std::max(1, settings.AverageBitRate / 1000);
  param.rc.i_bitrate = kbits;
  param.rc.i_vbv_max_bitrate = kbits;
  param.rc.i_vbv_buffer_size = kbits;  // one second
  param.b_repeat_headers = 0;
  param.b_annexb = 0;
  return x264_param_apply_profile(&param, "high") >= 0;
}

void FillX264Picture(PixelBuffer& image, int64_t presentationMs, x264_picture_t& picture) {
  x264_picture_init(&picture);
  picture.img.i_csp = X264_CSP_NV12;
  picture.img.i_plane = 2;
  for (int plane = 0; plane < 2; ++plane) {
    picture.img.plane[plane] = image.BaseAddressOfPlane(plane);
    picture.img.i_stride[plane] = image.BytesPerRowOfPlane(plane);
  }
  picture.i_pts = presentationMs;
  picture.i_type = X264_TYPE_AUTO;
}

}  // namespace tarvex::platform
