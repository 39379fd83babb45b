/*
 * Loads libzip with dlopen and resolves its functions into one table, keeping either that table or
 * the failure text in a static that later calls answer from.
 */
#include "host/core/zip_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "foundation/common/loaded_symbols.h"

namespace tarvex::host {
namespace {

using foundation::ResolveSymbol;

// Stops at the first symbol that does not resolve, so on false the table may be only partly
// filled.
bool ResolveAll(void* handle, ZipFunctions& f) {
  return ResolveSymbol(handle, "zip_open", f.open) && ResolveSymbol(handle, "zip_close", f.close) &&
         ResolveSymbol(handle, "zip_discard", f.discard) && ResolveSymbol(handle, "zip_source_file", f.source_file) &&
         ResolveSymbol(handle, "zip_source_free", f.source_free) &&
         ResolveSymbol(handle, "zip_file_add", f.file_add) && ResolveSymbol(handle, "zip_strerror", f.strerror) &&
         ResolveSymbol(handle, "zip_error_init_with_code", f.error_init_with_code) &&
         ResolveSymbol(handle, "zip_error_strerror", f.error_strerror) &&
         ResolveSymbol(handle, "zip_error_fini", f.error_fini);
}

// The functions, or why they cannot be had.
struct Loaded {
  ZipFunctions functions;
  std::string failure;
};

Loaded Load() {
  Loaded loaded;
  void* handle = ::dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
  // The handle stays open on success, as the pointers are valid only while the library is loaded.
  if (handle && ResolveAll(handle, loaded.functions)) return loaded;
  // Built before dlclose, which can replace the loader's last error.
  loaded.failure = "libzip cannot be loaded: " + foundation::LastLoadError();
  if (handle) ::dlclose(handle);
  return loaded;
}

}  // namespace

const ZipFunctions& Zip() {
  // A failure is kept too: later calls throw the same text without another try.
  static const Loaded loaded = Load();
  if (!loaded.failure.empty()) throw std::runtime_error(loaded.failure);
  return loaded.functions;
}

}  // namespace tarvex::host
