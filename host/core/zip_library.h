#pragma once

#include <zip.h>

namespace tarvex::host {

// The libzip functions the log archive calls, named after libzip's own without the "zip_" prefix, each of the
// type of libzip's declaration.
struct ZipFunctions {
  decltype(&::zip_open) open = nullptr;
  decltype(&::zip_close) close = nullptr;
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_source_file) source_file = nullptr;
  decltype(&::zip_source_free) source_free = nullptr;
  decltype(&::zip_file_add) file_add = nullptr;
  decltype(&::zip_strerror) strerror = nullptr;
  decltype(&::zip_error_init_with_code) error_init_with_code = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
};

// libzip ("libzip.so.4", which brings libbz2) loaded at run time rather than linked: only a log archive needs
// it, which most processes never write. Loaded on the first call and kept for the rest of the process.
// Thread-safe. Throws std::runtime_error ("libzip cannot be loaded: ...") when it cannot be loaded.
const ZipFunctions& Zip();

}  // namespace tarvex::host
