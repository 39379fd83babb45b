#include "platform/urlsession/curl_library.h"

#include <dlfcn.h>

#include "platform/urlsession/url_session_error.h"

namespace tarvex::platform {
namespace {

std::string LastLoadError() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

template <typename Function>
bool Resolve(void* handle, const char* symbol, Function& target) {
  ::dlerror();
  void* address = ::dlsym(handle, symbol);
  if (!address) return false;
  target = reinterpret_cast<Function>(address);
  return true;
}

bool ResolveAll(void* handle, CurlFunctions& f) {
  return Resolve(handle, "curl_global_init", f.global_init) && Resolve(handle, "curl_easy_init", f.easy_init) &&
         Resolve(handle, "curl_easy_cleanup", f.easy_cleanup) && Resolve(handle, "curl_easy_setopt", f.easy_setopt) &&
         Resolve(handle, "curl_easy_getinfo", f.easy_getinfo) &&
         Resolve(handle, "curl_easy_perform", f.easy_perform) &&
         Resolve(handle, "curl_easy_strerror", f.easy_strerror) &&
         Resolve(handle, "curl_easy_unescape", f.easy_unescape) && Resolve(handle, "curl_free", f.free) &&
         Resolve(handle, "curl_slist_append", f.slist_append) &&
         Resolve(handle, "curl_slist_free_all", f.slist_free_all) && Resolve(handle, "curl_url", f.url) &&
         Resolve(handle, "curl_url_cleanup", f.url_cleanup) && Resolve(handle, "curl_url_get", f.url_get) &&
         Resolve(handle, "curl_url_set", f.url_set) && Resolve(handle, "curl_url_strerror", f.url_strerror);
}

}  // namespace

const CurlLibrary& CurlLibrary::Process() {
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
    failure_ = "libcurl cannot be initialised: " + std::string(functions.easy_strerror(code));
    ::dlclose(handle);
    return;
  }
  functions_ = functions;
}

const CurlFunctions& CurlLibrary::Functions() const {
  if (!failure_.empty()) throw UrlSessionError(UrlFailure::kUnavailable, failure_);
  return functions_;
}

}  // namespace tarvex::platform
