/*
 * Describes a script download as an HttpRequest, lets HttpTransfer perform it, and maps the
 * outcome to a Response or a GatewayError. The reason phrase arrives through a header callback
 * during the transfer, the status and body from its result.
 */
#include "platform/gateway/configuration_script_fetcher.h"

#include "platform/gateway/gateway_error.h"
#include "platform/gateway/http_status_line.h"
#include "platform/urlsession/http_transfer.h"
#include "platform/urlsession/url_session_error.h"

namespace tarvex::platform {

// The flags are held by HttpTransfer and not per fetcher, so a change reaches its other users in
// the process too.
void ConfigurationScriptFetcher::SetSecurityProtocols(int32_t flags) {
  HttpTransfer::SetSecurityProtocols(flags);
}
int32_t ConfigurationScriptFetcher::SecurityProtocols() {
  return HttpTransfer::SecurityProtocols();
}

ConfigurationScriptFetcher::Response ConfigurationScriptFetcher::Fetch(std::string_view url) const {
  Response response;
  HttpRequest request;
  request.Url = std::string(url);
  request.Schemes = "http,https";
  request.Timeout = options_.timeout;
  request.MaxBytes = options_.maxBytes;
  // Each status line (also of interim responses) starts "HTTP/"; the last one read is the final one.
  request.OnHeaderLine = [&response](std::string_view line) {
    // A line without a reason phrase leaves the stored one alone; after "100 Continue" and "200
    // OK" the response keeps "OK".
    if (auto reason = HttpStatusLine::ReasonPhrase(line)) response.reason = std::move(*reason);
  };
  HttpResponse answer;
  try {
    answer = HttpTransfer::Perform(request);
  } catch (const UrlSessionError& error) {
    // Callers need to catch GatewayError only. An HTTP error status such as 404 is an ordinary
    // response and does not come through here.
    switch (error.Kind()) {
      case UrlFailure::kTooLarge:
        throw GatewayError("configuration script larger than " + std::to_string(options_.maxBytes) + " bytes");
      case UrlFailure::kBadUrl:
      case UrlFailure::kSchemeRefused:
        throw GatewayError("configuration script URL is not http or https");
      case UrlFailure::kTimeout:
        throw GatewayError("configuration script download timed out");
      default:
        throw GatewayError(std::string("configuration script download failed: ") + error.what());
    }
  }
  response.status = answer.Status;
  response.body = std::move(answer.Body);
  return response;
}

}  // namespace tarvex::platform
