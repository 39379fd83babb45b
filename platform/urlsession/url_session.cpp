/*
 * Turns the session's options into a fresh HttpRequest for each call and runs it on the process's
 * libcurl; errors from HttpTransfer::Perform reach the caller unchanged.
 */
#include "platform/urlsession/url_session.h"

namespace tarvex::platform {

HttpRequest UrlSession::Prepare(std::string_view url) const {
  HttpRequest request;
  request.Url = std::string(url);
  request.Schemes = "https";
  request.Timeout = options_.timeout;
  request.MaxBytes = options_.maxBytes;
  request.Check = options_.check;
  request.Trust = options_.trust;
  return request;
}

HttpResponse UrlSession::Get(std::string_view url) const {
  auto request = Prepare(url);
  request.Headers.push_back("Cache-Control: no-cache");
  return HttpTransfer::Perform(request);
}

HttpResponse UrlSession::UploadFile(std::string_view url, const std::filesystem::path& file,
                                    std::string_view method) const {
  auto request = Prepare(url);
  request.Method = std::string(method);
  request.UploadFile = file;
  return HttpTransfer::Perform(request);
}

CertificateCheck UrlSession::PinnedTo(const std::array<uint8_t, 32>& sha256) {
  // Holds its own copy of the hash, so the hook may outlive the argument. Trusted is left out,
  // which lets a pinned self-signed certificate pass.
  return [sha256](const ServerCertificate& certificate) {
    return certificate.Sha256 == sha256 && certificate.TimeValid && certificate.HostMatches;
  };
}

}  // namespace tarvex::platform
