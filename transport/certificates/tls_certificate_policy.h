#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/logging/log_source.h"
#include "platform/trust/certificate.h"
#include "platform/trust/trust_store.h"
#include "transport/certificates/tls_certificate_exception.h"
#include "transport/common/certificate_options.h"

namespace tarvex::transport {

// The TLS stream's policy-error flags; 0 means no error.
namespace policy_error {
inline constexpr int32_t kNone = 0;
inline constexpr int32_t kCertificateNotAvailable = 1;
inline constexpr int32_t kNameMismatch = 2;
inline constexpr int32_t kChainErrors = 4;
}  // namespace policy_error

// Decides whether a TLS peer's certificate is accepted. A fresh policy serves one certificate callback.
//
// A certificate without policy errors is accepted. One with errors is accepted only through the connection
// entry's explicit choice: a pinned certificate whose SHA-1 hash matches (mode 1), or accept-any (mode 2,
// logged as a warning every time). The same rule holds in the server role: IsServer is recorded and logged
// but grants no tolerance, because the server-role handshake secures the connecting side's stream too.
class TlsCertificatePolicy {
 public:
  TlsCertificatePolicy(bool isServer, std::optional<CertificateOptions> options, std::string target);

  // Validates and records the decision in exception (certificate, chain, remaining flags). Never throws for
  // a rejected certificate: it answers false.
  bool Validate(const platform::Certificate* certificate, const std::vector<platform::ChainElement>* chain,
                int32_t flags, std::optional<TlsCertificateException>& exception);
  bool ValidateStandard(const platform::Certificate* certificate,
                        const std::vector<platform::ChainElement>* chain, int32_t flags,
                        std::optional<TlsCertificateException>& exception);
  // Asks the platform trust evaluation first; a chain it trusts for Target is accepted with code 0.
  bool ValidateAlternative(const platform::Certificate* certificate,
                           const std::vector<platform::ChainElement>* chain, int32_t flags,
                           std::optional<TlsCertificateException>& exception);

  // The cause of the flags: not available wins over chain errors, which win over a name mismatch.
  static int32_t ToCause(int32_t flags);

  // The process-wide choice of strategy: false (default) the standard one, true the alternative one.
  static bool UseAlternative() { return useAlternative_.load(std::memory_order_relaxed); }
  static void SetUseAlternative(bool value) { useAlternative_.store(value, std::memory_order_relaxed); }

  bool IsServer() const { return isServer_; }
  void SetIsServer(bool value) { isServer_ = value; }
  const std::optional<CertificateOptions>& Options() const { return options_; }
  void SetOptions(std::optional<CertificateOptions> value) { options_ = std::move(value); }
  const std::string& Target() const { return target_; }
  void SetTarget(std::string value) { target_ = std::move(value); }

 private:
  // The decision for a certificate with policy errors; one log line per outcome.
  bool DecideWithErrors(const platform::Certificate* certificate, int32_t flags);
  bool PinMatches(const platform::Certificate* certificate) const;
  const foundation::LogSource& Logger();

  std::optional<CertificateOptions> options_;
  std::string target_;
  std::optional<foundation::LogSource> logger_;
  bool isServer_;

  static inline std::atomic<bool> useAlternative_{false};
};

}  // namespace tarvex::transport
