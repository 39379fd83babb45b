#pragma once

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

namespace tarvex::platform {

// The libyuv conversions the frame sources call, each of the type of libyuv's declaration.
struct YuvFunctions {
  decltype(&libyuv::MergeUVPlane) MergeUVPlane = nullptr;
  decltype(&libyuv::ARGBToNV12) ARGBToNV12 = nullptr;
};

// libyuv ("libyuv.so.0", which brings libjpeg) loaded at run time rather than linked: only the sources that
// convert (4:2:0 files with separate chroma planes, X11 screens) need it, so a process sharing frames that
// are NV12 already maps neither. Loaded on the first call and kept for the rest of the process; null when it
// cannot be loaded. Thread-safe.
const YuvFunctions* Yuv();

}  // namespace tarvex::platform
