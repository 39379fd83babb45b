#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trust/certificate.h"

typedef struct x509_store_st X509_STORE;

namespace tarvex::platform {

// Problems of one chain element, in the platform's chain-status numbering.
namespace chain_status {
inline constexpr int32_t kNoError = 0;
inline constexpr int32_t kNotTimeValid = 0x1;
inline constexpr int32_t kRevoked = 0x4;
inline constexpr int32_t kNotSignatureValid = 0x8;
inline constexpr int32_t kNotValidForUsage = 0x10;
inline constexpr int32_t kUntrustedRoot = 0x20;
inline constexpr int32_t kInvalidBasicConstraints = 0x400;
inline constexpr int32_t kPartialChain = 0x10000;
inline constexpr int32_t kOther = 0x40000000;
}  // namespace chain_status

// The results of a trust evaluation that the system relies on.
namespace trust_result {
inline constexpr int32_t kProceed = 1;      // trusted through the user's own anchors
inline constexpr int32_t kDeny = 3;         // not trusted, or no evaluation took place
inline constexpr int32_t kUnspecified = 4;  // trusted through the system's anchors
}  // namespace trust_result

struct ChainElement {
  Certificate Cert;
  int32_t Status = chain_status::kNoError;
};

// Who vouches for a verified chain.
enum class TrustAnchor { kNone, kSystem, kUser };

struct ChainVerification {
  TrustAnchor Anchor = TrustAnchor::kNone;
  std::vector<ChainElement> Chain;  // as built, the peer's certificate first
};

// The certificates this host trusts: the system CA store, plus an optional file of extra anchors that the
// user chose to trust (PEM, any number of certificates). Verification checks the chain, the validity period
// and the TLS-server purpose; no revocation check. Thread-safe; verifications may run concurrently.
class TrustStore {
 public:
  // Throws std::runtime_error when the anchors file cannot be read or holds no certificate.
  explicit TrustStore(std::optional<std::string> userAnchorsFile = std::nullopt);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // The process-wide store (system anchors only until SetDefault installs another).
  static std::shared_ptr<const TrustStore> Default();
  static void SetDefault(std::shared_ptr<const TrustStore> store);

  // The security level of a new TLS connection on this host (keys and signature digests weaker than it
  // allows are refused).
  static int DefaultSecurityLevel();

  // Verifies a server's chain: leaf plus the intermediates it sent. The system anchors are tried first.
  // Keys and signature digests below securityLevel (the connection's TLS security level; negative: the
  // host's default) make the element's status kNotSignatureValid and the chain untrusted.
  ChainVerification VerifyServerChain(const Certificate& leaf, std::span<const Certificate> intermediates,
                                      int securityLevel = -1) const;

  // Whether leaf is valid for host: an IP literal (bracketed IPv6 allowed) against the certificate's IP
  // addresses, a name against its DNS names (wildcards in the left-most label only).
  static bool MatchesHost(const Certificate& leaf, std::string_view host);

  // The platform trust result of a chain (peer first) for host, evaluated as a TLS server's chain:
  // kUnspecified when the system anchors vouch for it, kProceed when only the user's do, kDeny otherwise
  // (no chain, an untrusted or invalid chain, or a host it is not valid for). Judged at the host's default
// security level.
  int32_t Evaluate(std::span<const Certificate> chain, std::string_view host) const;

 private:
  std::vector<ChainElement> Verify(X509_STORE* store, const Certificate& leaf,
                                   std::span<const Certificate> intermediates, int securityLevel,
                                   bool& trusted) const;

  // The system bundle is parsed at the first verification, not at construction: a process that never
  // judges a chain (sharing over plain TCP) does not hold a parsed copy of every system anchor.
  void LoadStores() const;

  mutable std::once_flag loaded_;
  mutable X509_STORE* system_ = nullptr;
  mutable X509_STORE* user_ = nullptr;  // system and user anchors together; none without a user file
  mutable X509_STORE* userFile_ = nullptr;  // the user file's anchors alone, read at construction
};

}  // namespace tarvex::platform
