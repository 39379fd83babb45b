// Finite-field Diffie-Hellman over libcrypto's big-integer arithmetic.
//
// The private value x is drawn uniformly with 0 < x < p - 1; exponentiations run in constant time.
// Agree refuses (std::invalid_argument) a peer value outside 1 < y < p - 1: 0, 1 and p - 1 would
// force the secret into a subgroup of order at most 2.
#pragma once

#include <memory>

#include "transport/security/key_agreement.h"

typedef struct bignum_st BIGNUM;

namespace tarvex::transport {

class DiffieHellman final : public KeyAgreement {
 public:
  DiffieHellman();
  ~DiffieHellman() override;
  DiffieHellman(const DiffieHellman&) = delete;
  DiffieHellman& operator=(const DiffieHellman&) = delete;

  void SetGroup(std::span<const uint8_t> prime, std::span<const uint8_t> generator,
                int32_t privateLength) override;
  std::vector<uint8_t> PublicValue() const override;
  SecureBytes Agree(std::span<const uint8_t> peerPublicValue) override;
  void Dispose() override;

  // True when 1 < value < prime - 1 (both unsigned big-endian).
  static bool IsValidPublicValue(std::span<const uint8_t> prime, std::span<const uint8_t> value);

 private:
  struct BnDeleter {
    void operator()(BIGNUM* bn) const;
  };
  using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

  Bn prime_;
  Bn private_;
  Bn public_;
};

}  // namespace tarvex::transport
