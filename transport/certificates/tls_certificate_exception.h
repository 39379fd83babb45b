#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/errors/port_exception.h"
#include "platform/trust/certificate.h"
#include "platform/trust/trust_store.h"

namespace tarvex::transport {

// The record of one certificate decision: the peer certificate, its chain and the policy-error flags that
// remain after validation (0 when accepted without errors). Its message is the text form of the flags; its
// result code the generic exception code.
class TlsCertificateException : public foundation::PortException {
 public:
  TlsCertificateException(std::optional<platform::Certificate> certificate,
                          std::optional<std::vector<platform::ChainElement>> chain, int32_t code);

  const std::optional<platform::Certificate>& Certificate() const { return certificate_; }
  void SetCertificate(std::optional<platform::Certificate> value) { certificate_ = std::move(value); }
  const std::optional<std::vector<platform::ChainElement>>& Chain() const { return chain_; }
  void SetChain(std::optional<std::vector<platform::ChainElement>> value) { chain_ = std::move(value); }
  int32_t Code() const { return code_; }
  void SetCode(int32_t value) { code_ = value; }

 private:
  std::optional<platform::Certificate> certificate_;
  std::optional<std::vector<platform::ChainElement>> chain_;
  int32_t code_;
};

}  // namespace tarvex::transport
