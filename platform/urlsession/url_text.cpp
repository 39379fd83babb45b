/*
 * Splits absolute URLs into their parts and reads values out of query strings, with libcurl doing
 * the URL parsing and the percent-decoding. Parse refuses unusable text before a CURLU handle
 * exists, then copies each part out of the handle into an owned string. QueryValue works on the
 * undecoded query: it cuts at '&' and '=' first and decodes the pieces with DecodeComponent
 * afterwards, so an escaped separator stays inside its name or value.
 */
#include "platform/urlsession/url_text.h"

#include <curl/curl.h>

#include <memory>

#include "platform/urlsession/curl_library.h"
#include "platform/urlsession/url_session_error.h"

namespace tarvex::platform {
namespace {

std::string TakePart(const CurlFunctions& curl, CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl.url_get(url, part, &value, 0) != CURLUE_OK || !value) return {};
  std::string text(value);
  curl.free(value);
  return text;
}

}  // namespace

UrlParts UrlText::Parse(std::string_view text) { return Parse(text, CurlLibrary::Process()); }

UrlParts UrlText::Parse(std::string_view text, const CurlLibrary& library) {
  if (text.size() > kMaxLength || text.find('\0') != std::string_view::npos)
    throw UrlSessionError(UrlFailure::kBadUrl, "the text is not a URL");
  const CurlFunctions& curl = library.Functions();
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl.url(), curl.url_cleanup);
  if (!url) throw UrlSessionError(UrlFailure::kBadUrl, "cannot parse a URL");
  const std::string owned(text);
  const CURLUcode code = curl.url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK)
    throw UrlSessionError(UrlFailure::kBadUrl, std::string("the text is not a URL: ") + curl.url_strerror(code));
  UrlParts parts;
  parts.Scheme = TakePart(curl, url.get(), CURLUPART_SCHEME);
  parts.Host = TakePart(curl, url.get(), CURLUPART_HOST);
  // Folded digit by digit below: "8443" goes 8, 84, 844, 8443.
  const std::string port = TakePart(curl, url.get(), CURLUPART_PORT);
  // libcurl has range-checked the port already.
  for (char c : port) parts.Port = parts.Port * 10 + (c - '0');
  parts.Path = TakePart(curl, url.get(), CURLUPART_PATH);
  parts.Query = TakePart(curl, url.get(), CURLUPART_QUERY);
  return parts;
}

std::string UrlText::DecodeComponent(std::string_view text) {
  std::string plus(text);
  for (char& c : plus) {
    // Done before unescaping, so "x%2By+z" gives "x+y z"; the other order would also turn the
    // escaped plus into a space.
    if (c == '+') c = ' ';
  }
  const CurlFunctions& curl = Curl();
  int length = 0;
  char* decoded = curl.easy_unescape(nullptr, plus.data(), static_cast<int>(plus.size()), &length);
  if (!decoded) throw UrlSessionError(UrlFailure::kBadUrl, "cannot decode a URL component");
  // Built from the length, because %00 decodes to a NUL inside the text.
  std::string result(decoded, static_cast<size_t>(length));
  curl.free(decoded);
  return result;
}

std::optional<std::string> UrlText::QueryValue(std::string_view query, std::string_view name) {
  if (query.size() > kMaxLength) return std::nullopt;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t equals = pair.find('=');
    if (DecodeComponent(pair.substr(0, equals)) != name) continue;
    if (equals == std::string_view::npos) return std::string();
    // Only the first '=' splits the pair: "a=b=c" gives "b=c".
    return DecodeComponent(pair.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace tarvex::platform
