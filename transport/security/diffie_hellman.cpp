/*
 * Generates a key pair in a given group and combines its private value with a peer's public value.
 * SetGroup must come first: it stores the prime, private and public values that PublicValue and
 * Agree read. Dispose clears all three, after which both throw std::logic_error until SetGroup is
 * called again. Numbers cross the interface as unsigned big-endian bytes and live inside as
 * BIGNUMs owned by unique_ptr.
 */
#include "transport/security/diffie_hellman.h"

#include <stdexcept>

#include <openssl/bn.h>

namespace tarvex::transport {
namespace {

struct CtxDeleter {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct MontDeleter {
  void operator()(BN_MONT_CTX* mont) const { BN_MONT_CTX_free(mont); }
};

// The caller owns the result. Empty input gives zero, and leading zero bytes do not affect the
// value.
BIGNUM* FromBytes(std::span<const uint8_t> bytes) {
  BIGNUM* bn = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
  if (bn == nullptr) throw std::runtime_error("libcrypto: BN_bin2bn failed");
  return bn;
}

// Writes the shortest form, so the result can be shorter than the prime, and zero gives an empty
// container. The template lets the shared secret go straight into SecureBytes.
template <class Bytes>
Bytes ToBytes(const BIGNUM* bn) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return out;
}

}  // namespace

void DiffieHellman::BnDeleter::operator()(BIGNUM* bn) const {
  // Overwrites the number before freeing it, which matters for the private value and the shared
  // secret.
  BN_clear_free(bn);
}

DiffieHellman::DiffieHellman() = default;

DiffieHellman::~DiffieHellman() = default;

void DiffieHellman::SetGroup(std::span<const uint8_t> prime, std::span<const uint8_t> generator,
                             int32_t privateLength) {
  Bn p(FromBytes(prime));
  Bn g(FromBytes(generator));
  Bn pMinusOne(BN_dup(p.get()));
  Bn x(BN_secure_new());
  Bn y(BN_new());
  std::unique_ptr<BN_CTX, CtxDeleter> ctx(BN_CTX_secure_new());
  if (!pMinusOne || !x || !y || !ctx || !BN_sub_word(pMinusOne.get(), 1)) {
    throw std::runtime_error("libcrypto: big-integer allocation failed");
  }
  // A prime of 0 or 1 leaves no range to draw from, and Montgomery arithmetic needs an odd
  // modulus.
  if (BN_num_bits(p.get()) < 2 || !BN_is_odd(p.get()))
    throw std::invalid_argument("Diffie-Hellman: bad prime");

  // Uniform over [0, p - 1), drawn again while zero: the same as drawing bit strings of p's length
  // until one fits 0 < x < p - 1.
  do {
    if (!BN_priv_rand_range(x.get(), pMinusOne.get()))
      throw std::runtime_error("libcrypto: BN_priv_rand_range");
  } while (BN_is_zero(x.get()));
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);

  std::unique_ptr<BN_MONT_CTX, MontDeleter> mont(BN_MONT_CTX_new());
  if (!mont || !BN_MONT_CTX_set(mont.get(), p.get(), ctx.get()) ||
      !BN_mod_exp_mont_consttime(y.get(), g.get(), x.get(), p.get(), ctx.get(), mont.get())) {
    throw std::runtime_error("libcrypto: modular exponentiation failed");
  }
  // The members change only after every step has succeeded, so a throw above leaves the previous
  // group and key pair intact.
  prime_ = std::move(p);
  private_ = std::move(x);
  public_ = std::move(y);
}

std::vector<uint8_t> DiffieHellman::PublicValue() const {
  if (!public_) throw std::logic_error("Diffie-Hellman: no group set");
  return ToBytes<std::vector<uint8_t>>(public_.get());
}

SecureBytes DiffieHellman::Agree(std::span<const uint8_t> peerPublicValue) {
  if (!private_) throw std::logic_error("Diffie-Hellman: no private value");
  // The range check takes bytes, so the stored prime is converted back. It must precede the
  // exponentiation: a peer value of 1, for example, would give the secret 1 whatever the private
  // value is.
  std::vector<uint8_t> primeBytes = ToBytes<std::vector<uint8_t>>(prime_.get());
  if (!IsValidPublicValue(primeBytes, peerPublicValue)) {
    throw std::invalid_argument("Diffie-Hellman: the peer's public value is out of range");
  }
  Bn y(FromBytes(peerPublicValue));
  Bn z(BN_secure_new());
  std::unique_ptr<BN_CTX, CtxDeleter> ctx(BN_CTX_secure_new());
  std::unique_ptr<BN_MONT_CTX, MontDeleter> mont(BN_MONT_CTX_new());
  if (!z || !ctx || !mont || !BN_MONT_CTX_set(mont.get(), prime_.get(), ctx.get()) ||
      !BN_mod_exp_mont_consttime(z.get(), y.get(), private_.get(), prime_.get(), ctx.get(), mont.get())) {
    throw std::runtime_error("libcrypto: modular exponentiation failed");
  }
  return ToBytes<SecureBytes>(z.get());
}

void DiffieHellman::Dispose() {
  private_.reset();
  public_.reset();
  prime_.reset();
}

// With prime 23 the accepted values run from 2 to 21. A value at or above the prime is refused
// rather than reduced.
bool DiffieHellman::IsValidPublicValue(std::span<const uint8_t> prime, std::span<const uint8_t> value) {
  Bn p(FromBytes(prime));
  Bn y(FromBytes(value));
  if (!BN_sub_word(p.get(), 1)) throw std::runtime_error("libcrypto: BN_sub_word");
  // 1 < y < p - 1
  return BN_cmp(y.get(), BN_value_one()) > 0 && BN_cmp(y.get(), p.get()) < 0;
}

}  // namespace tarvex::transport
