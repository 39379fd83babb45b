/*
 * Fills a table of XCB function pointers from two libraries opened at run time. Xcb runs Load once
 * and gives every caller the same result, so one null check on the returned pointer covers the
 * whole table.
 */
#include "platform/framesource/xcb_library.h"

#include <dlfcn.h>

#include "foundation/common/loaded_symbols.h"

namespace tarvex::platform {
namespace {

using foundation::ResolveSymbol;

// Stops at the first name that does not resolve, which can leave the table partly filled; it may
// be used only after true.
bool ResolveAll(void* xcb, void* shm, XcbFunctions& f) {
  return ResolveSymbol(xcb, "xcb_connect", f.connect) &&
         ResolveSymbol(xcb, "xcb_connection_has_error", f.connection_has_error) &&
         ResolveSymbol(xcb, "xcb_disconnect", f.disconnect) && ResolveSymbol(xcb, "xcb_get_setup", f.get_setup) &&
         ResolveSymbol(xcb, "xcb_setup_roots_iterator", f.setup_roots_iterator) &&
         ResolveSymbol(xcb, "xcb_screen_next", f.screen_next) &&
         ResolveSymbol(xcb, "xcb_setup_pixmap_formats_iterator", f.setup_pixmap_formats_iterator) &&
         ResolveSymbol(xcb, "xcb_format_next", f.format_next) &&
         ResolveSymbol(xcb, "xcb_generate_id", f.generate_id) &&
         ResolveSymbol(xcb, "xcb_request_check", f.request_check) &&
         ResolveSymbol(shm, "xcb_shm_query_version", f.shm_query_version) &&
         ResolveSymbol(shm, "xcb_shm_query_version_reply", f.shm_query_version_reply) &&
         ResolveSymbol(shm, "xcb_shm_attach_checked", f.shm_attach_checked) &&
         ResolveSymbol(shm, "xcb_shm_detach", f.shm_detach) &&
         ResolveSymbol(shm, "xcb_shm_get_image", f.shm_get_image) &&
         ResolveSymbol(shm, "xcb_shm_get_image_reply", f.shm_get_image_reply);
}

const XcbFunctions* Load() {
  static XcbFunctions functions;
  void* shm = ::dlopen("libxcb-shm.so.0", RTLD_NOW | RTLD_LOCAL);
  void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  // On success both handles stay open, because the pointers in the table lead into the loaded
  // code.
  if (shm && xcb && ResolveAll(xcb, shm, functions)) return &functions;
  if (shm) ::dlclose(shm);
  if (xcb) ::dlclose(xcb);
  return nullptr;
}

}  // namespace

const XcbFunctions* Xcb() {
  // The language runs this initializer once even when threads race. A failure is kept too: later
  // calls return null without trying again.
  static const XcbFunctions* const functions = Load();
  return functions;
}

}  // namespace tarvex::platform
