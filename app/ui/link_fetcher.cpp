/*
 * Downloads the document behind a link and turns the failures of a download into LinkFetchError.
 * FetchWithTrust makes a first attempt with Fetch; if only the certificate chain was at fault,
 * Fetch leaves the certificate in pending_, the user is asked, and a yes marks it accepted for a
 * second Fetch that is pinned to it. pending_ is thus the only channel between the two attempts,
 * and it is cleared when FetchWithTrust ends. It has no lock, so one fetcher must not be used from
 * two threads at once.
 */
#include "app/ui/link_fetcher.h"

#include <chrono>
#include <ctime>

#include "app/ui/start_link.h"
#include "app/ui/ui_log.h"
#include "platform/urlsession/url_session_error.h"

namespace tarvex::app {
namespace {

std::string DateText(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// Only an untrusted chain may be put to the user; a certificate past its time or for another name is
// refused outright.
bool OnlyTheChainFails(const platform::ServerCertificate& certificate) {
  return !certificate.Trusted && certificate.TimeValid && certificate.HostMatches;
}

}  // namespace

LinkFetcher::LinkFetcher(int32_t generation, std::shared_ptr<IUserPrompt> prompter, int32_t timeoutSeconds,
                         std::shared_ptr<const platform::TrustStore> trust, Getter getter)
    : prompter_(std::move(prompter)),
      logger_(foundation::LogSource::For(UiLog(), this)),
      generation_(generation),
      timeoutSeconds_(timeoutSeconds),
      trust_(std::move(trust)),
      getter_(std::move(getter)) {
  // An empty getter means real requests; each call then opens its own URL session with the options
  // it is given.
  if (!getter_) {
    getter_ = [](const std::string& url, const platform::UrlSession::Options& options) {
      return platform::UrlSession(options).Get(url);
    };
  }
}

std::string LinkFetcher::QuestionMessage(const std::string& host, const platform::ServerCertificate& certificate) {
  return "The server " + host + " presented a certificate that is not trusted.\n\nSHA-256: " +
         certificate.Sha256Text() + "\nSubject: " + certificate.Leaf.SubjectText() +
         "\nIssuer: " + certificate.Leaf.IssuerText() + "\nValid from: " + DateText(certificate.Leaf.NotBefore()) +
         "\nValid until: " + DateText(certificate.Leaf.NotAfter()) +
         "\n\nTrust this certificate for this one download?";
}

std::string LinkFetcher::Fetch(const std::string& link) {
  // The problem is taken out so that an acceptance serves one attempt and this attempt can record
  // its own. The reset is needed because a moved-from optional still counts as holding a value.
  auto taken = std::move(pending_);
  pending_.reset();
  const std::string host = StartLink::HostOf(link);
  platform::UrlSession::Options options;
  options.timeout = std::chrono::seconds(timeoutSeconds_);
  options.maxBytes = kMaxBytes;
  options.trust = trust_;
  // Pinning needs both the user's yes and the certificate it was given for; otherwise the request
  // runs with the trust store alone.
  if (taken && taken->Accepted() && taken->Certificate()) {
    options.check = platform::UrlSession::PinnedTo(taken->Certificate()->Sha256);
  }
  try {
    auto response = getter_(link, options);
    logger_.Trace(kUiCategory, "Fetched from {0}: status {1}, {2} bytes", host, response.Status, response.Body.size());
    // An error page is never a configuration.
    if (response.Status < 200 || response.Status > 299) {
      throw LinkFetchError(std::string(kFetchFailed) + "the server answered with status " +
                           std::to_string(response.Status) + ".");
    }
    return std::move(response.Body);
  } catch (const LinkFetchError&) {
    // The status error above already carries its full text. Without this handler the
    // std::exception one below would catch it and put the prefix in front a second time.
    throw;
  } catch (const platform::UrlSessionError& error) {
    logger_.Warning(kUiCategory, "Fetch from {0} failed: {1}", host, error.what());
    // Only this case leaves a problem behind for a question. An expired certificate, a wrong name
    // or a failed connection leaves pending_ empty, and FetchWithTrust then passes the error on.
    if (error.Kind() == platform::UrlFailure::kCertificate && error.Certificate() &&
        OnlyTheChainFails(*error.Certificate())) {
      CertificateProblem problem(kFixedSubject, CertificateProblem::kChainError);
      problem.SetCertificate(error.Certificate());
      pending_ = std::move(problem);
    }
    throw LinkFetchError(std::string(kFetchFailed) + error.what());
  } catch (const std::exception& error) {
    logger_.Warning(kUiCategory, "Fetch from {0} failed: {1}", host, error.what());
    throw LinkFetchError(std::string(kFetchFailed) + error.what());
  }
}

std::string LinkFetcher::FetchWithTrust(const std::string& link) {
  pending_.reset();
  // Clears the problem on every way out, including the exceptions, so no acceptance outlives this
  // call.
  struct Clear {
    std::optional<CertificateProblem>& pending;
    ~Clear() { pending.reset(); }
  } clear{pending_};
  try {
    return Fetch(link);
  } catch (const LinkFetchError&) {
    if (!pending_ || pending_->ErrorCode() == CertificateProblem::kNoError) throw;
  }
  bool yes = false;
  // The answer stays no unless a question was really asked and answered: a missing prompter, a
  // failed or cancelled task and an exception all end in kNotTrusted.
  if (pending_->ErrorCode() == CertificateProblem::kChainError && prompter_ && pending_->Certificate()) {
    try {
      auto answer = prompter_->AskAsync(generation_, kQuestionTitle,
                                        QuestionMessage(StartLink::HostOf(link), *pending_->Certificate()),
                                        kAcceptText, kCancelText);
      answer.Wait();
      yes = answer.IsCompletedSuccessfully() && answer.Result();
    } catch (const std::exception& error) {
      logger_.Warning(kUiCategory, "The trust question failed: {0}", error.what());
      yes = false;
    }
  }
  if (!yes) throw LinkFetchError(kNotTrusted);
  // Must come before the second Fetch, which reads the mark. That attempt is the last one: if it
  // fails, its error goes to the caller without another question.
  pending_->SetAccepted(true);
  return Fetch(link);
}

// Code 0 passes at once. The first other code is recorded and refused; after that a call passes
// only if subject and code match the record and it has been accepted. A mismatch is refused and
// leaves the record as it was.
bool LinkFetcher::CheckServerCertificate(const std::string& subject, int32_t errorCode) {
  logger_.Trace(kUiCategory, "Certificate check: error code {0}", errorCode);
  if (errorCode == CertificateProblem::kNoError) return true;
  if (pending_) {
    return pending_->Subject() == subject && pending_->ErrorCode() == errorCode && pending_->Accepted();
  }
  pending_.emplace(subject, errorCode);
  return false;
}

}  // namespace tarvex::app
