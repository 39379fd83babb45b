/*
 * Loads libcurl at run time and fills a table of function pointers from it. The constructor goes
 * through dlopen, symbol lookup and global initialisation, and sets functions_ only after all
 * three succeed. A step that fails records its reason in failure_ instead of throwing; Functions
 * then throws that reason to each caller that asks for the table.
 */
#include "platform/urlsession/curl_library.h"

#include <dlfcn.h>

#include "foundation/common/loaded_symbols.h"
#include "platform/urlsession/url_session_error.h"

namespace tarvex::platform {
namespace {

using foundation::LastLoadError;
using foundation::ResolveSymbol;

// Stops at the first missing name, so no later lookup runs before the caller reads the error. On
// false, f may be partly filled and must not be used.
bool ResolveAll(void* handle, CurlFunctions& f) {
  return ResolveSymbol(handle, "curl_global_init", f.global_init) &&
         ResolveSymbol(handle, "curl_easy_init", f.easy_init) &&
         ResolveSymbol(handle, "curl_easy_cleanup", f.easy_cleanup) &&
         ResolveSymbol(handle, "curl_easy_setopt", f.easy_setopt) &&
         ResolveSymbol(handle, "curl_easy_getinfo", f.easy_getinfo) &&
         ResolveSymbol(handle, "curl_easy_perform", f.easy_perform) &&
         ResolveSymbol(handle, "curl_easy_strerror", f.easy_strerror) &&
         ResolveSymbol(handle, "curl_easy_unescape", f.easy_unescape) &&
         ResolveSymbol(handle, "curl_free", f.free) &&
         ResolveSymbol(handle, "curl_slist_append", f.slist_append) &&
         ResolveSymbol(handle, "curl_slist_free_all", f.slist_free_all) &&
         ResolveSymbol(handle, "curl_url", f.url) &&
         ResolveSymbol(handle, "curl_url_cleanup", f.url_cleanup) &&
         ResolveSymbol(handle, "curl_url_get", f.url_get) &&
         ResolveSymbol(handle, "curl_url_set", f.url_set) &&
         ResolveSymbol(handle, "curl_url_strerror", f.url_strerror);
}

}  // namespace

const CurlLibrary& CurlLibrary::Process() {
  // Built on first use, and C++ lets only one thread build it. A failed load is kept as well, so
  // there is no second try.
  static const CurlLibrary library("libcurl.so.4");
  return library;
}

CurlLibrary::CurlLibrary(const std::string& name) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    failure_ = "libcurl cannot be loaded: " + LastLoadError();
    return;
  }
  CurlFunctions functions;
  if (!ResolveAll(handle, functions)) {
    failure_ = "libcurl cannot be loaded: " + LastLoadError();
    ::dlclose(handle);
    return;
  }
  // Once per load, before any other call; libcurl counts these, so a second loader of the same library is safe.
  const CURLcode code = functions.global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    // Copied into a std::string before dlclose, because easy_strerror returns a pointer into the
    // library's own memory.
    failure_ = "libcurl cannot be initialised: " + std::string(functions.easy_strerror(code));
    ::dlclose(handle);
    return;
  }
  // The handle is left open on this path, as the copied pointers lead into the loaded library.
  functions_ = functions;
}

const CurlFunctions& CurlLibrary::Functions() const {
  if (!failure_.empty()) throw UrlSessionError(UrlFailure::kUnavailable, failure_);
  return functions_;
}

}  // namespace tarvex::platform
