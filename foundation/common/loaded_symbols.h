#pragma once

#include <dlfcn.h>

#include <string>

namespace tarvex::foundation {

// For the layers that load a system library at run time (dlopen) instead of linking it, so that a process
// which never uses that part never maps the library.

// The text of the last dlopen or dlsym failure.
inline std::string LastLoadError() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

// Resolves `symbol` in the library `handle` into `target`, a pointer of the type of the library's own
// declaration; false when the library lacks it.
template <typename Function>
bool ResolveSymbol(void* handle, const char* symbol, Function& target) {
  ::dlerror();
  void* address = ::dlsym(handle, symbol);
  if (!address) return false;
  target = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace tarvex::foundation
