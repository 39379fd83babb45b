#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace tarvex::platform {

// The XCB functions the X11 screen capture calls, named after XCB's own without the "xcb_" prefix, each of the
// type of XCB's declaration.
struct XcbFunctions {
  decltype(&::xcb_connect) connect = nullptr;
  decltype(&::xcb_connection_has_error) connection_has_error = nullptr;
  decltype(&::xcb_disconnect) disconnect = nullptr;
  decltype(&::xcb_get_setup) get_setup = nullptr;
  decltype(&::xcb_setup_roots_iterator) setup_roots_iterator = nullptr;
  decltype(&::xcb_screen_next) screen_next = nullptr;
  decltype(&::xcb_setup_pixmap_formats_iterator) setup_pixmap_formats_iterator = nullptr;
  decltype(&::xcb_format_next) format_next = nullptr;
  decltype(&::xcb_generate_id) generate_id = nullptr;
  decltype(&::xcb_request_check) request_check = nullptr;
  decltype(&::xcb_shm_query_version) shm_query_version = nullptr;
  decltype(&::xcb_shm_query_version_reply) shm_query_version_reply = nullptr;
  decltype(&::xcb_shm_attach_checked) shm_attach_checked = nullptr;
  decltype(&::xcb_shm_detach) shm_detach = nullptr;
  decltype(&::xcb_shm_get_image) shm_get_image = nullptr;
  decltype(&::xcb_shm_get_image_reply) shm_get_image_reply = nullptr;
};

// libxcb and libxcb-shm ("libxcb-shm.so.0", which brings "libxcb.so.1"), loaded at run time rather than
// linked: only the X11 source needs them, and a process sharing another source then maps neither them nor
// the four libraries they pull in. Loaded on the first call and kept for the rest of the process; null when
// they cannot be loaded. Thread-safe.
const XcbFunctions* Xcb();

}  // namespace tarvex::platform
