#include "platform/framesource/yuv_library.h"

#include <dlfcn.h>

#include "foundation/common/loaded_symbols.h"

namespace tarvex::platform {
namespace {

const YuvFunctions* Load() {
  static YuvFunctions functions;
  void* handle = ::dlopen("libyuv.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  // libyuv declares its functions extern "C": the symbols carry their plain names.
  if (foundation::ResolveSymbol(handle, "MergeUVPlane", functions.MergeUVPlane) &&
      foundation::ResolveSymbol(handle, "ARGBToNV12", functions.ARGBToNV12)) {
    return &functions;
  }
  ::dlclose(handle);
  return nullptr;
}

}  // namespace

const YuvFunctions* Yuv() {
  static const YuvFunctions* const functions = Load();
  return functions;
}

}  // namespace tarvex::platform
