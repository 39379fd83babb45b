/*
 * Reduces a certificate chain to its encoded bytes, rebuilds platform certificates from them and
 * asks the default trust store for a verdict on the host. Evaluate feeds EvaluateEncoded, so both
 * entry points share the same checks.
 */
#include "transport/certificates/certificate_trust.h"

#include <stdexcept>

#include "foundation/logging/log_component.h"
#include "foundation/logging/log_level.h"

namespace tarvex::transport {
namespace {

const foundation::LogComponent& Component() {
  static const foundation::LogComponent kComponent{"ZelvarPortSecCertificates"};
  return kComponent;
}

constexpr auto kCategory = foundation::log_category::kSession;

}  // namespace

int32_t CertificateTrust::Evaluate(const std::vector<platform::ChainElement>* chain, std::string_view host) {
  // Tested before the host, so a null chain gives a denial even with an empty host, where any
  // other chain leads to the exception.
  if (!chain) return platform::trust_result::kDeny;
  std::vector<std::vector<uint8_t>> encoded;
  encoded.reserve(chain->size());
  for (const auto& element : *chain) encoded.push_back(element.Cert.Der());
  return EvaluateEncoded(encoded, host);
}

int32_t CertificateTrust::EvaluateEncoded(std::span<const std::vector<uint8_t>> chain,
                                          std::string_view host) {
  if (host.empty()) throw std::invalid_argument("A host is required to evaluate certificate trust.");
  if (chain.empty()) return platform::trust_result::kDeny;
  std::vector<platform::Certificate> certificates;
  certificates.reserve(chain.size());
  for (const auto& der : chain) {
    auto certificate = platform::Certificate::FromDer(der);
    if (!certificate) {
      // One certificate is added per pass, so the size is the index of the failing element. A
      // single bad element denies the whole chain, wherever it stands.
      Component().Trace(kCategory, "Trust: element {0} is not a certificate", certificates.size());
      return platform::trust_result::kDeny;
    }
    certificates.push_back(std::move(*certificate));
  }
  const int32_t result = platform::TrustStore::Default()->Evaluate(certificates, host);
  // front() exists here because an empty chain has already been denied.
  Component().Trace(kCategory, "Trust of {0} for {1}: {2}", certificates.front().SubjectText(), host, result);
  return result;
}

}  // namespace tarvex::transport
