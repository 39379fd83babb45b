/*
 * Decides on a TLS peer's certificate from the policy-error flags and the connection's options.
 * Validate logs the input and hands over to one of two strategies, chosen by a process-wide
 * switch. Both accept flags of 0 at once and share DecideWithErrors for the rest; the alternative
 * one asks the platform's trust store before that. Each strategy fills the caller's exception
 * record whether it accepts or rejects, so the boolean result, and not the presence of a record,
 * is the verdict.
 */
#include "transport/certificates/tls_certificate_policy.h"

#include <openssl/crypto.h>

#include "foundation/errors/cause_code.h"
#include "foundation/logging/log_component.h"
#include "foundation/logging/log_level.h"
#include "transport/certificates/certificate_trust.h"

namespace tarvex::transport {
namespace {

constexpr auto kCategory = foundation::log_category::kSession;

const foundation::LogComponent& Component() {
  static const foundation::LogComponent kComponent{"ZelvarPortSecSSL"};
  return kComponent;
}

}  // namespace

TlsCertificatePolicy::TlsCertificatePolicy(bool isServer, std::optional<CertificateOptions> options,
                                           std::string target)
    : options_(std::move(options)), target_(std::move(target)), isServer_(isServer) {}

// Created on first use and then kept. There is no lock around this, so calls on one policy must
// not overlap.
const foundation::LogSource& TlsCertificatePolicy::Logger() {
  if (!logger_) logger_.emplace(foundation::LogSource::For(Component(), this));
  return *logger_;
}

// The order of the tests is the precedence when several flags are set: 6 (4 and 2) gives the chain
// cause, 7 gives not available. Nonzero flags with none of the known bits, such as 8, end as the
// general rejection.
int32_t TlsCertificatePolicy::ToCause(int32_t flags) {
  using foundation::CauseCode;
  if (flags == 0) return 0;
  if (flags & policy_error::kCertificateNotAvailable) return CauseCode::kCertificateNotAvailable;
  if (flags & policy_error::kChainErrors) return CauseCode::kCertificateChainInvalid;
  if (flags & policy_error::kNameMismatch) return CauseCode::kCertificateNameMismatch;
  return CauseCode::kCertificateRejected;
}

bool TlsCertificatePolicy::Validate(const platform::Certificate* certificate,
                                    const std::vector<platform::ChainElement>* chain, int32_t flags,
                                    std::optional<TlsCertificateException>& exception) {
  // Clears a record left from an earlier call. The strategies do so too, because they can be
  // called directly.
  exception.reset();
  Logger().Trace(kCategory, "Validate: policy errors {0}", flags);
  Logger().Trace(kCategory, "Target {0}, server role {1}", target_, isServer_);
  if (certificate && !certificate->IsEmpty()) {
    Logger().Trace(kCategory, "Subject {0}; issuer {1}; serial {2}; thumbprint {3}",
                   certificate->SubjectText(), certificate->IssuerText(), certificate->SerialText(),
                   certificate->ThumbprintText());
  }
  if (options_) {
    Logger().Trace(kCategory, "Pinned {0}, value {1}, validation mode {2}",
                   options_->Pinned ? options_->Pinned->Name : std::string("(none)"), options_->LoggedValue,
                   options_->ValidationMode);
  }
  // The switch is read on each call, so a change takes effect with the next validation, also for
  // existing policies.
  return UseAlternative() ? ValidateAlternative(certificate, chain, flags, exception)
                          : ValidateStandard(certificate, chain, flags, exception);
}

// Missing options, a missing pin and a null or empty certificate all count as no match, so pinned
// mode without a pin rejects.
bool TlsCertificatePolicy::PinMatches(const platform::Certificate* certificate) const {
  if (!options_ || !options_->Pinned || !certificate || certificate->IsEmpty()) return false;
  const auto& expected = options_->Pinned->Hash;
  const auto actual = certificate->Sha1Hash();
  // Constant time, so a peer cannot learn the pin byte by byte from the time a refusal takes.
  return !expected.empty() && expected.size() == actual.size() &&
         CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) == 0;
}

// Both strategies call this only with nonzero flags, so the pin is not compared for a certificate
// without errors. A matching pin overrides every flag, not just chain errors.
bool TlsCertificatePolicy::DecideWithErrors(const platform::Certificate* certificate, int32_t flags) {
  if (!options_) {
    Logger().Error(kCategory, "Rejected: policy errors {0} and no certificate options", flags);
    return false;
  }
  switch (options_->ValidationMode) {
    case CertificateOptions::kPinned:
      if (PinMatches(certificate)) {
        Logger().Trace(kCategory, "Accepted: the certificate matches the pinned one");
        return true;
      }
      Logger().Error(kCategory, "Rejected: the certificate does not match the pinned one");
      return false;
    // The certificate is not looked at in this mode, so a null one is accepted as well; the
    // warning is the trace it leaves.
    case CertificateOptions::kAcceptAny:
      Logger().Warning(kCategory,
                       "Accepting a certificate with policy errors {0} for {1}: the entry accepts any "
                       "certificate",
                       flags, target_);
      return true;
    // Unknown mode values land here and reject, so a new mode tolerates nothing until it has a
    // case of its own.
    default:
      Logger().Error(kCategory, "Rejected: policy errors {0} in validation mode {1}", flags,
                     options_->ValidationMode);
      return false;
  }
}

// With no options or an unmatched pin, nonzero flags reject. Once DecideWithErrors has accepted,
// the remaining branches just choose log lines and cannot change the verdict.
bool TlsCertificatePolicy::ValidateStandard(const platform::Certificate* certificate,
                                            const std::vector<platform::ChainElement>* chain, int32_t flags,
                                            std::optional<TlsCertificateException>& exception) {
  Logger().Trace(kCategory, "Standard validation: policy errors {0}", flags);
  exception.reset();
  bool accepted = true;
  if (flags == 0) {
    Logger().Trace(kCategory, "No policy error");
  } else {
    accepted = DecideWithErrors(certificate, flags);
    if (!accepted) {
      Logger().Error(kCategory, "Certificate for {0} rejected", target_);
    } else {
      Logger().Trace(kCategory, "Certificate for {0} accepted with policy errors", target_);
      if (flags & policy_error::kNameMismatch)
        Logger().Trace(kCategory, "The name does not match {0}", target_);
      if (!(flags & policy_error::kChainErrors)) Logger().InfoCategory(kCategory, "The chain has no errors");
      if (chain && certificate) {
        // Compares the peer certificate's two names and checks no signature, which is enough for
        // choosing a log message. The value is the same for each chain element below.
        const bool selfSigned = certificate->SubjectText() == certificate->IssuerText();
        for (const auto& element : *chain) {
          const bool rootProblem = element.Status & (platform::chain_status::kUntrustedRoot |
                                                     platform::chain_status::kPartialChain);
          if (selfSigned && rootProblem) {
            Logger().InfoCategory(kCategory, "Self-signed root tolerated");
          } else if (element.Status != 0) {
            Logger().InfoCategory(kCategory, "Chain status {0:X8}", element.Status);
          }
        }
      }
      Logger().Trace(kCategory, "Accepted with policy errors {0}", flags);
    }
  }
  // The record holds copies in place of the caller's pointers, and null becomes an empty optional.
  // The flags stay even after acceptance: accept-any with flags 6 returns true and records 6.
  exception.emplace(certificate ? std::optional(*certificate) : std::nullopt,
                    chain ? std::optional(*chain) : std::nullopt, flags);
  return accepted;
}

// Platform trust can overrule the flags: flags 4 with a trusted chain give true and code 0. If
// trust is denied, the options decide as in the standard strategy and the code keeps the flags, so
// flags 2 under accept-any give true and code 2.
bool TlsCertificatePolicy::ValidateAlternative(const platform::Certificate* certificate,
                                               const std::vector<platform::ChainElement>* chain,
                                               int32_t flags,
                                               std::optional<TlsCertificateException>& exception) {
  Logger().Trace(kCategory, "Alternative validation: policy errors {0}", flags);
  exception.reset();
  bool accepted = true;
  int32_t code = flags;
  if (flags != 0) {
    // CertificateTrust throws for an empty host when there is a chain, so an empty target is
    // turned into a denial here. A null chain may be passed on, as Evaluate denies it.
    const int32_t trust =
        target_.empty() ? platform::trust_result::kDeny : CertificateTrust::Evaluate(chain, target_);
    Logger().Trace(kCategory, "Platform trust result {0}", trust);
    // The two trusted results; any other value falls back to the options.
    if (trust == platform::trust_result::kProceed || trust == platform::trust_result::kUnspecified) {
      code = 0;
    } else {
      accepted = DecideWithErrors(certificate, flags);
      if (accepted) {
        Logger().Trace(kCategory, "Certificate for {0} accepted", target_);
        Logger().Trace(kCategory, "Accepted with policy errors {0}", flags);
      } else {
        Logger().Error(kCategory, "Certificate for {0} rejected", target_);
      }
    }
  } else {
    // Without flags the platform is not asked at all.
    Logger().Trace(kCategory, "No policy error");
  }
  exception.emplace(certificate ? std::optional(*certificate) : std::nullopt,
                    chain ? std::optional(*chain) : std::nullopt, code);
  return accepted;
}

}  // namespace tarvex::transport
