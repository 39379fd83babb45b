#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/trust/trust_store.h"

namespace tarvex::transport {

// Asks the platform whether it trusts a certificate chain for a host, evaluated as a TLS server's chain.
// Answers the platform's trust result: 4 trusted by the system's anchors, 1 trusted by the user's, 3 denied
// (also whenever no evaluation took place). Every platform object is built from the raw certificate bytes
// for one evaluation and released before it returns; nothing is cached. Never throws for a bad chain.
class CertificateTrust {
 public:
  // No chain: 3. An empty host is a caller error (std::invalid_argument).
  static int32_t Evaluate(const std::vector<platform::ChainElement>* chain, std::string_view host);
  // The same over the chain's encoded certificates, peer first; bytes that are not a certificate give 3.
  static int32_t EvaluateEncoded(std::span<const std::vector<uint8_t>> chain, std::string_view host);
};

}  // namespace tarvex::transport
