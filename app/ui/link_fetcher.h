#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/ui/user_prompt.h"
#include "foundation/logging/log_source.h"
#include "platform/urlsession/url_session.h"

namespace tarvex::app {

// A failed link fetch; its message starts with one of the fixed texts below.
class LinkFetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A server certificate the fetch did not trust, with the certificate itself, so that a yes from the user
// accepts exactly that certificate and nothing else.
class CertificateProblem {
 public:
  static constexpr int32_t kNoError = 0;
  static constexpr int32_t kChainError = 4;

  CertificateProblem(std::string subject, int32_t errorCode) : subject_(std::move(subject)), errorCode_(errorCode) {}

  const std::string& Subject() const { return subject_; }
  void SetSubject(std::string value) { subject_ = std::move(value); }
  int32_t ErrorCode() const { return errorCode_; }
  void SetErrorCode(int32_t value) { errorCode_ = value; }
  bool Accepted() const { return accepted_; }
  void SetAccepted(bool value) { accepted_ = value; }
  const std::optional<platform::ServerCertificate>& Certificate() const { return certificate_; }
  void SetCertificate(std::optional<platform::ServerCertificate> value) { certificate_ = std::move(value); }

 private:
  std::string subject_;
  int32_t errorCode_;
  bool accepted_ = false;
  std::optional<platform::ServerCertificate> certificate_;
};

// Fetches the document a start link references, over https only, and returns its body as text. Made for
// one fetch. When the server's certificate chain is not trusted but the certificate is otherwise sound
// (within its validity period and valid for the link's host), the user is asked once through the prompter,
// with the certificate's SHA-256 fingerprint, subject, issuer and validity; on yes the document is fetched
// again accepting exactly that certificate, for that fetch only. Expired and wrong-name certificates are
// refused without a question. Only a 2xx answer is a document; bodies over 64 KiB are refused.
// Runs on a background thread; the question is waited for there.
class LinkFetcher {
 public:
  static constexpr size_t kMaxBytes = 64 * 1024;
  static constexpr const char* kFetchFailed = "The configuration could not be fetched: ";
  static constexpr const char* kNotTrusted = "The configuration server is not trusted.";
  static constexpr const char* kFixedSubject = "server certificate";
  static constexpr const char* kQuestionTitle = "Untrusted server";
  static constexpr const char* kAcceptText = "Trust";
  static constexpr const char* kCancelText = "Cancel";

  // Stands in for the URL session in tests; the default is platform::UrlSession.
  using Getter = std::function<platform::HttpResponse(const std::string& url, const platform::UrlSession::Options&)>;

  LinkFetcher(int32_t generation, std::shared_ptr<IUserPrompt> prompter, int32_t timeoutSeconds,
              std::shared_ptr<const platform::TrustStore> trust = nullptr, Getter getter = {});

  // Throws LinkFetchError.
  std::string FetchWithTrust(const std::string& link);
  // One request; throws LinkFetchError, after recording a certificate problem when the chain was untrusted.
  std::string Fetch(const std::string& link);
  // The check for an HTTP layer that asks about each certificate by subject and error code.
  bool CheckServerCertificate(const std::string& subject, int32_t errorCode);

  // The question's message for a certificate.
  static std::string QuestionMessage(const std::string& host, const platform::ServerCertificate& certificate);

  const std::optional<CertificateProblem>& PendingCertificate() const { return pending_; }
  int32_t Generation() const { return generation_; }
  int32_t TimeoutSeconds() const { return timeoutSeconds_; }

 private:
  std::optional<CertificateProblem> pending_;
  std::shared_ptr<IUserPrompt> prompter_;
  foundation::LogSource logger_;
  int32_t generation_;
  int32_t timeoutSeconds_;
  std::shared_ptr<const platform::TrustStore> trust_;
  Getter getter_;
};

}  // namespace tarvex::app
