/*
 * Runs one HTTP exchange over libcurl and judges the HTTPS server's certificate itself. Perform
 * keeps a Transfer on its stack and gives libcurl its address, which comes back in the body,
 * header and TLS callbacks, so what they learn gathers in one object that no other call sees.
 * PrepareTls installs VerifyChain on the connection's TLS context, and VerifyChain records its
 * verdict in the Transfer. Perform looks at that record before libcurl's result code, because the
 * code alone cannot tell why a handshake failed. The protocol flags are process-wide and read once
 * per exchange.
 */
#include "platform/urlsession/http_transfer.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/urlsession/curl_library.h"
#include "platform/urlsession/url_session_error.h"
#include "platform/urlsession/url_text.h"

namespace tarvex::platform {
namespace {

// Atomic because one thread may set it while others start transfers. An exchange already set up
// keeps the minimum it read.
std::atomic<int32_t> securityProtocols{0};

// What the callbacks of one exchange share. The raw request pointer is enough because
// curl_easy_perform returns only when the exchange is over, while the caller's request still
// exists.
struct Transfer {
  const HttpRequest* request = nullptr;
  std::shared_ptr<const TrustStore> trust;
  std::string host;
  bool tooLarge = false;
  // Stays false when the handshake fails before VerifyChain reaches a verdict; Perform then
  // reports a transport failure instead of a refused certificate.
  bool checked = false;
  bool accepted = false;
  HttpResponse response;
};

// Tests the cap before appending, so Body never grows past MaxBytes: with a cap of 1000 and 900
// bytes held, a piece of 100 is taken and one of 101 ends the transfer. This covers bodies whose
// length was not announced. The flag is needed because libcurl reports only a write error, which
// Perform would otherwise turn into kTransport.
size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const size_t bytes = size * count;
  if (transfer->response.Body.size() + bytes > transfer->request->MaxBytes) {
    transfer->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->response.Body.append(data, bytes);
  return bytes;
}

// The view points into libcurl's buffer and is valid only during the call; a hook that keeps the
// line must copy it. Returning less than the full size would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  if (transfer->request->OnHeaderLine) transfer->request->OnHeaderLine(std::string_view(data, size * count));
  return size * count;
}

// Tests from the oldest version up, so the lowest one named wins: 0xC00 | 0x3000 = 0x3C00 gives
// TLS 1.2. The result is only a lower bound, so 0xC00 alone still allows TLS 1.3. One bit of a
// pair is enough to name its version.
long MinimumTlsVersion(int32_t flags) {
  if (flags & 0xC0) return CURL_SSLVERSION_TLSv1_0;
  if (flags & 0x300) return CURL_SSLVERSION_TLSv1_1;
  if (flags & 0xC00) return CURL_SSLVERSION_TLSv1_2;
  if (flags & 0x3000) return CURL_SSLVERSION_TLSv1_3;
  return CURL_SSLVERSION_DEFAULT;
}

// Names the first failing fact. The dates come first because an expired leaf also leaves the chain
// untrusted, and testing trust earlier would hide the real cause. The last value is for a custom
// check that refuses a certificate with none of these problems.
long RefusalCause(const ServerCertificate& certificate) {
  if (!certificate.TimeValid) return X509_V_ERR_CERT_HAS_EXPIRED;
  if (!certificate.HostMatches) return X509_V_ERR_HOSTNAME_MISMATCH;
  if (!certificate.Trusted) return X509_V_ERR_CERT_UNTRUSTED;
  return X509_V_ERR_CERT_REJECTED;
}

// Replaces OpenSSL's chain building for this connection: the platform trust store decides, then the
// request's check (or the default rule) accepts or refuses. What was decided is kept for the caller, so a
// failure's cause never has to be guessed from libcurl's message.
int VerifyChain(X509_STORE_CTX* storeContext, void* argument) {
  auto* transfer = static_cast<Transfer*>(argument);
  X509* leafX509 = X509_STORE_CTX_get0_cert(storeContext);
  if (!leafX509) return 0;
  const auto leaf = Certificate::Share(leafX509);
  std::vector<Certificate> intermediates;
  if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(storeContext)) {
    for (int i = 0; i < sk_X509_num(sent); ++i) {
      X509* x509 = sk_X509_value(sent, i);
      // The list sent by the server can contain the leaf itself, which must not be passed again as
      // an intermediate.
      if (x509 != leafX509) intermediates.push_back(Certificate::Share(x509));
    }
  }
  // OpenSSL keeps the connection in the store context's extra data. Its level is the one
  // PrepareTls set; the default serves when no connection is attached.
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(storeContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const int level = ssl ? SSL_get_security_level(ssl) : TrustStore::DefaultSecurityLevel();
  const auto verification = transfer->trust->VerifyServerChain(leaf, intermediates, level);

  ServerCertificate certificate;
  certificate.Leaf = leaf;
  const auto der = leaf.Der();
  unsigned int length = 0;
  EVP_Digest(der.data(), der.size(), certificate.Sha256.data(), &length, EVP_sha256(), nullptr);
  // Or-ing keeps a problem of any element visible, not just the leaf's own.
  for (const auto& element : verification.Chain) certificate.ChainStatus |= element.Status;
  certificate.Trusted = verification.Anchor != TrustAnchor::kNone;
  certificate.HostMatches = TrustStore::MatchesHost(leaf, transfer->host);
  const auto now = std::chrono::system_clock::now();
  certificate.TimeValid = leaf.NotBefore() <= now && now <= leaf.NotAfter();

  bool accepted = false;
  try {
    // A custom check replaces the default rule entirely, so it can accept an untrusted chain, as
    // UrlSession::PinnedTo does. Such a certificate still gets X509_V_OK below.
    accepted = transfer->request->Check ? transfer->request->Check(certificate)
                                        : certificate.Trusted && certificate.HostMatches;
  } catch (...) {
    accepted = false;  // a failing check must not unwind through OpenSSL
  }
  certificate.VerifyResult = accepted ? X509_V_OK : RefusalCause(certificate);
  transfer->checked = true;
  transfer->accepted = accepted;
  // The local certificate is moved from here, so the line after reads the result from the response
  // instead.
  transfer->response.Certificate = std::move(certificate);
  if (!accepted) X509_STORE_CTX_set_error(storeContext, static_cast<int>(transfer->response.Certificate->VerifyResult));
  return accepted ? 1 : 0;
}

// libcurl calls this after applying its own TLS options and before the handshake, so these
// settings have the last word. The callback takes the place of OpenSSL's whole chain verification;
// argument is the Transfer set with CURLOPT_SSL_CTX_DATA.
CURLcode PrepareTls(CURL*, void* sslContext, void* argument) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_security_level(context, TrustStore::DefaultSecurityLevel());
  SSL_CTX_set_cert_verify_callback(context, VerifyChain, argument);
  return CURLE_OK;
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

// Writes the high half of each byte first: the bytes 0x0A, 0xFF begin the text as "0a:ff".
std::string ServerCertificate::Sha256Text() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < Sha256.size(); ++i) {
    if (i) text += ':';
    text += kDigits[Sha256[i] >> 4];
    text += kDigits[Sha256[i] & 0xF];
  }
  return text;
}

void HttpTransfer::SetSecurityProtocols(int32_t flags) { securityProtocols.store(flags); }
int32_t HttpTransfer::SecurityProtocols() { return securityProtocols.load(); }

HttpResponse HttpTransfer::Perform(const HttpRequest& request) { return Perform(request, CurlLibrary::Process()); }

// Needs the function table before anything else, and parses the URL before creating a handle, so a
// bad URL costs no connection. The unique_ptrs free the handle, the header list and the file on
// each throw below.
HttpResponse HttpTransfer::Perform(const HttpRequest& request, const CurlLibrary& library) {
  const CurlFunctions& curl = library.Functions();  // throws kUnavailable
  const auto parts = UrlText::Parse(request.Url, library);  // throws kBadUrl
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl.easy_init(), curl.easy_cleanup);
  if (!easy) throw UrlSessionError(UrlFailure::kTransport, "cannot create an HTTP transfer");
  Transfer transfer;
  transfer.request = &request;
  transfer.trust = request.Trust ? request.Trust : TrustStore::Default();
  transfer.host = parts.Host;
  // An IPv6 host is bracketed in a URL but not in a certificate: "[::1]" becomes "::1". The size
  // test comes first because front() and back() need a non-empty string.
  if (transfer.host.size() >= 2 && transfer.host.front() == '[' && transfer.host.back() == ']')
    transfer.host = transfer.host.substr(1, transfer.host.size() - 2);

  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl.slist_free_all);
  for (const auto& header : request.Headers) {
    // Appending to a non-empty list returns the same head, so the old pointer must be released
    // before reset, which would otherwise free the list just extended. On failure the result is
    // null and the old list is still owned, hence the test before the release.
    curl_slist* grown = curl.slist_append(headers.get(), header.c_str());
    if (!grown) throw UrlSessionError(UrlFailure::kTransport, "cannot add a request header");
    headers.release();
    headers.reset(grown);
  }
  std::unique_ptr<FILE, FileCloser> upload;
  if (request.UploadFile) {
    upload.reset(std::fopen(request.UploadFile->c_str(), "rb"));
    std::error_code error;
    const auto size = std::filesystem::file_size(*request.UploadFile, error);
    if (!upload || error) throw UrlSessionError(UrlFailure::kFile, "the file to upload cannot be read");
    // Without this, libcurl waits for a 100-continue that simple servers never send.
    curl_slist* grown = curl.slist_append(headers.get(), "Expect:");
    if (!grown) throw UrlSessionError(UrlFailure::kTransport, "cannot add a request header");
    headers.release();
    headers.reset(grown);
    // easy_setopt is variadic and converts nothing: number options need exactly a long or a
    // curl_off_t, which is why the literals carry an L and sizes are cast.
    curl.easy_setopt(easy.get(), CURLOPT_UPLOAD, 1L);
    curl.easy_setopt(easy.get(), CURLOPT_READDATA, upload.get());
    curl.easy_setopt(easy.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  }

  // Starts empty so that, after the transfer, an empty buffer means libcurl left no text and the
  // general text of the code is used.
  char error[CURL_ERROR_SIZE] = {};
  CURL* handle = easy.get();
  curl.easy_setopt(handle, CURLOPT_URL, request.Url.c_str());
  curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, request.Schemes.c_str());
  curl.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, request.Schemes.c_str());
  curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(handle, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for time-outs, which does not suit a process with several
  // threads.
  curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.Timeout.count()));
  // Stops a body whose announced length is over the cap before it is read; OnBody handles the
  // rest.
  curl.easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.MaxBytes));
  curl.easy_setopt(handle, CURLOPT_SSLVERSION, MinimumTlsVersion(SecurityProtocols()));
  curl.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  // A separate check by libcurl after VerifyChain has accepted. If a custom check lets a wrong
  // host name through, the exchange still fails here, as kTransport.
  curl.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // A resumed session skips the certificate exchange, so VerifyChain would not run and the
  // response would carry no certificate.
  curl.easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl.easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, PrepareTls);
  curl.easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &transfer);
  // Replaces only the method word; an upload named "POST" is still sent by the upload path.
  if (!request.Method.empty()) curl.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
  if (headers) curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
  curl.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
  curl.easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = curl.easy_perform(handle);
  const std::string detail = error[0] ? error : curl.easy_strerror(code);
  // Must come before the tests of the code, where a refusal would look like any other failed
  // handshake.
  if (transfer.checked && !transfer.accepted) {
    throw UrlSessionError(UrlFailure::kCertificate,
                          "the server's certificate was refused: " +
                              std::string(X509_verify_cert_error_string(transfer.response.Certificate->VerifyResult)),
                          transfer.response.Certificate);
  }
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
    throw UrlSessionError(UrlFailure::kTooLarge, "the body is larger than " + std::to_string(request.MaxBytes) + " bytes");
  if (code == CURLE_UNSUPPORTED_PROTOCOL)
    throw UrlSessionError(UrlFailure::kSchemeRefused, "the URL's scheme is not allowed here");
  if (code == CURLE_OPERATION_TIMEDOUT) throw UrlSessionError(UrlFailure::kTimeout, "the exchange timed out");
  if (code == CURLE_READ_ERROR) throw UrlSessionError(UrlFailure::kFile, "the file to upload cannot be read");
  if (code != CURLE_OK) throw UrlSessionError(UrlFailure::kTransport, "the exchange failed: " + detail);
  // curl_easy_getinfo writes a long through the pointer, so the value is narrowed only afterwards.
  long status = 0;
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.Status = static_cast<int32_t>(status);
  // A member of a local is not moved implicitly; without std::move the body would be copied.
  return std::move(transfer.response);
}

}  // namespace tarvex::platform
