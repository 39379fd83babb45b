#include "platform/gateway/configuration_script_fetcher.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/gateway/gateway_error.h"
#include "platform/gateway/http_status_line.h"

namespace tarvex::platform {
namespace {

std::atomic<int32_t> securityProtocols{0};

void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  size_t maxBytes = 0;
  bool tooLarge = false;
  ConfigurationScriptFetcher::Response response;
};

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const size_t bytes = size * count;
  if (transfer->response.body.size() + bytes > transfer->maxBytes) {
    transfer->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::string_view line(data, size * count);
  // Each status line (also of interim responses) starts "HTTP/"; the last one read is the final one.
  if (auto reason = HttpStatusLine::ReasonPhrase(line)) transfer->response.reason = std::move(*reason);
  return size * count;
}

long MinimumTlsVersion(int32_t flags) {
  if (flags & 0xC0) return CURL_SSLVERSION_TLSv1_0;
  if (flags & 0x300) return CURL_SSLVERSION_TLSv1_1;
  if (flags & 0xC00) return CURL_SSLVERSION_TLSv1_2;
  if (flags & 0x3000) return CURL_SSLVERSION_TLSv1_3;
  return CURL_SSLVERSION_DEFAULT;
}

}  // namespace

void ConfigurationScriptFetcher::SetSecurityProtocols(int32_t flags) {
  securityProtocols.store(flags);
}
int32_t ConfigurationScriptFetcher::SecurityProtocols() {
  return securityProtocols.load();
}

ConfigurationScriptFetcher::Response ConfigurationScriptFetcher::Fetch(std::string_view url) const {
  InitialiseOnce();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw GatewayError("cannot create an HTTP transfer");
  const std::string urlText(url);
  Transfer transfer;
  transfer.maxBytes = options_.maxBytes;
  char error[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, urlText.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // The script is fetched directly, never through the gateways it is about to describe.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxBytes));
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, MinimumTlsVersion(SecurityProtocols()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = curl_easy_perform(handle);
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    throw GatewayError("configuration script larger than " + std::to_string(options_.maxBytes) + " bytes");
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL) throw GatewayError("configuration script URL is not http or https");
  if (code == CURLE_OPERATION_TIMEDOUT) throw GatewayError("configuration script download timed out");
  if (code != CURLE_OK) {
    throw GatewayError(std::string("configuration script download failed: ") +
                       (error[0] ? error : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int32_t>(status);
  return std::move(transfer.response);
}

}  // namespace tarvex::platform
