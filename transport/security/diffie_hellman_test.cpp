/*
 * Tests the key agreement on the built-in group: first the group's own mathematics, then a full
 * exchange between two ends, then the limits on public values. PrimePlus supplies values next to
 * the prime, where an off-by-one in the range check would show.
 */
#include "transport/security/diffie_hellman.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "transport/security/session_security_constants.h"

namespace tarvex::transport {
namespace {

using Constants = SessionSecurityConstants;

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

std::vector<uint8_t> ToBytes(const BIGNUM* bn) {
  std::vector<uint8_t> out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return out;
}

// The BN word functions take an unsigned amount, so the sign of delta chooses between adding and
// subtracting.
Bn PrimePlus(long delta) {
  Bn p(BN_bin2bn(Constants::kPrime.data(), Constants::kPrime.size(), nullptr));
  if (delta >= 0) {
    BN_add_word(p.get(), static_cast<BN_ULONG>(delta));
  } else {
    BN_sub_word(p.get(), static_cast<BN_ULONG>(-delta));
  }
  return p;
}

TEST(DiffieHellmanTest, TheGroupIsRfc3526Group14AndFiveGeneratesItsPrimeOrderSubgroup) {
  Bn rfc(BN_get_rfc3526_prime_2048(nullptr));
  EXPECT_EQ(ToBytes(rfc.get()), std::vector<uint8_t>(Constants::kPrime.begin(), Constants::kPrime.end()));

  // p = 2q + 1 with q prime, and 5^q = 1 (mod p).
  Bn p = PrimePlus(0);
  Bn q(BN_dup(p.get()));
  // The prime is odd, so the shift drops its low bit and gives (p - 1) / 2; 23 would give 11.
  BN_rshift1(q.get(), q.get());
  Bn g(BN_new());
  BN_set_word(g.get(), Constants::kGenerator[0]);
  Bn r(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_EQ(BN_mod_exp(r.get(), g.get(), q.get(), p.get(), ctx), 1);
  // The order of 5 divides q. Since q is prime, as checked next, and 5 is not 1, the order is
  // exactly q.
  EXPECT_TRUE(BN_is_one(r.get()));
  EXPECT_EQ(BN_check_prime(q.get(), ctx, nullptr), 1);
  BN_CTX_free(ctx);
}

TEST(DiffieHellmanTest, TwoEndsAgreeOnTheSecret) {
  DiffieHellman a, b;
  a.SetGroup(Constants::kPrime, Constants::kGenerator, 0);
  b.SetGroup(Constants::kPrime, Constants::kGenerator, 0);
  const std::vector<uint8_t> ya = a.PublicValue(), yb = b.PublicValue();
  // Each end draws its own private value, so equal public values would mean the draws were not
  // independent.
  EXPECT_NE(ya, yb);
  EXPECT_TRUE(DiffieHellman::IsValidPublicValue(Constants::kPrime, ya));
  ASSERT_FALSE(ya.empty());
  EXPECT_NE(ya.front(), 0) << "public values carry no leading zero byte";
  const SecureBytes za = a.Agree(yb), zb = b.Agree(ya);
  EXPECT_EQ(za, zb);
  // The prime has 2048 bits, or 256 bytes. The secret may be shorter because leading zero bytes
  // are dropped, so equality to 256 would fail now and then.
  EXPECT_LE(za.size(), 256u);
}

TEST(DiffieHellmanTest, PublicValuesMustLieStrictlyBetweenOneAndPMinusOne) {
  struct Case {
    std::vector<uint8_t> value;
    bool valid;
  };
  // Empty input counts as zero, and leading zeros must not turn 1 into a valid value or 2 into an
  // invalid one. At the upper end p - 2 is the last value accepted.
  const std::vector<Case> cases = {
      {{}, false},
      {{0}, false},
      {{1}, false},
      {{0, 0, 1}, false},
      {{2}, true},
      {{0, 0, 2}, true},
      {ToBytes(PrimePlus(-2).get()), true},
      {ToBytes(PrimePlus(-1).get()), false},
      {ToBytes(PrimePlus(0).get()), false},
      {ToBytes(PrimePlus(1).get()), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(DiffieHellman::IsValidPublicValue(Constants::kPrime, cases[i].value), cases[i].valid)
        << "case " << i;
  }
  DiffieHellman a;
  a.SetGroup(Constants::kPrime, Constants::kGenerator, 0);
  // Agree must apply the same check itself, so one refused value from each end of the range is
  // enough here.
  EXPECT_THROW(a.Agree(std::vector<uint8_t>{1}), std::invalid_argument);
  EXPECT_THROW(a.Agree(ToBytes(PrimePlus(-1).get())), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex::transport
