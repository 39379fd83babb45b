#pragma once

#include <curl/curl.h>

#include <string>

namespace tarvex::platform {

// The libcurl functions this layer calls, named after libcurl's own without the "curl_" prefix (the prefixed
// names are macros in curl's headers when compiled with gcc). Each pointer has the type of libcurl's
// declaration: easy_setopt and easy_getinfo are variadic and take exactly the arguments libcurl's would.
struct CurlFunctions {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_easy_unescape) easy_unescape = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
};

// libcurl loaded at run time rather than linked, so that a process which never makes a transfer or parses a
// URL does not map it and the two dozen libraries it pulls in. The library stays loaded for the rest of the
// process once loaded (its TLS and global state are not safe to unload).
class CurlLibrary {
 public:
  // The process's libcurl, "libcurl.so.4", loaded and initialised (curl_global_init) on the first call.
  // Thread-safe; never throws.
  static const CurlLibrary& Process();

  // Loads the library `name` with dlopen, resolves every function of CurlFunctions and runs curl_global_init.
  // Never throws: a failure is kept and reported by Functions().
  explicit CurlLibrary(const std::string& name);
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  bool Loaded() const { return failure_.empty(); }
  // Why the library cannot be used ("libcurl cannot be loaded: <dlerror()>"); empty when it is loaded.
  const std::string& Failure() const { return failure_; }

  // The resolved functions. Throws UrlSessionError (kUnavailable) with Failure() when the library was not
  // loaded, so every transfer and URL operation fails cleanly instead of calling a null pointer.
  const CurlFunctions& Functions() const;

 private:
  CurlFunctions functions_;
  std::string failure_;
};

// The functions of CurlLibrary::Process(); throws as Functions() does.
inline const CurlFunctions& Curl() { return CurlLibrary::Process().Functions(); }

}  // namespace tarvex::platform
