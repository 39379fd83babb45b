#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::platform {

class CurlLibrary;

// The parts of an absolute URL, as libcurl's URL parser reads them. Texts are as written (not decoded);
// an absent part is empty, an absent port 0.
struct UrlParts {
  std::string Scheme;  // lower case
  std::string Host;    // an IPv6 literal keeps its brackets
  int32_t Port = 0;
  std::string Path;
  std::string Query;   // without the '?'
};

// URL and query parsing over libcurl's URL API, for texts from outside (opened links, fetched references).
class UrlText {
 public:
  static constexpr size_t kMaxLength = 64 * 1024;

  // Any scheme is accepted, known to libcurl or not. Throws UrlSessionError (kBadUrl) for a text that is
  // not an absolute URL, is longer than kMaxLength or holds a NUL, and (kUnavailable) when libcurl cannot be
  // loaded. The first form uses the process's libcurl.
  static UrlParts Parse(std::string_view text);
  static UrlParts Parse(std::string_view text, const CurlLibrary& library);

  // The value of the first parameter named `name` in a query ("a=1&b=x%20y"), percent-decoded with '+' as
  // a space; an empty text for a name without '='; none when absent. Names compare exactly, after decoding.
  static std::optional<std::string> QueryValue(std::string_view query, std::string_view name);

  // Percent-decodes a query component ('+' is a space). It and QueryValue throw UrlSessionError
  // (kUnavailable) when libcurl cannot be loaded.
  static std::string DecodeComponent(std::string_view text);
};

}  // namespace tarvex::platform
