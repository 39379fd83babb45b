/*
 * Checks the primitives against published answers where these exist and against a second
 * implementation where they do not. The TLS PRF is rebuilt from PHash, which uses only HMAC, and
 * compared over several secret lengths. Results are compared as hex text so that a mismatch prints
 * readably.
 */
#include "transport/security/crypto.h"

#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include "transport/security/test_hex.h"

namespace tarvex::transport {
namespace {

using testing::FromHex;
using testing::ToHex;

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(CryptoTest, DigestsAndMacsMatchKnownAnswers) {
  // An empty span is valid input and gives the digest of the empty message.
  EXPECT_EQ(ToHex(Crypto::Md4({})), "31d6cfe0d16ae931b73c59d7e0c089c0");
  EXPECT_EQ(ToHex(Crypto::Md4(Bytes("abc"))), "a448017aaf21d8525fc10ae87aa6729d");
  EXPECT_EQ(ToHex(Crypto::Md5(Bytes("abc"))), "900150983cd24fb0d6963f7d28e17f72");
  // RFC 2104 and RFC 4231, key "Jefe".
  EXPECT_EQ(ToHex(Crypto::HmacMd5(Bytes("Jefe"), Bytes("what do ya want for nothing?"))),
            "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(ToHex(Crypto::Hmac("SHA256", Bytes("Jefe"), Bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoTest, DesExpandsSevenByteKeysWithoutParity) {
  // The LM hash of the empty password: "KGS!@#$%" under seven zero bytes.
  const uint8_t zero[7] = {};
  const uint8_t magic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
  EXPECT_EQ(ToHex(Crypto::DesEncryptBlock(zero, magic)), "aad3b435b51404ee");
}

// P_hash of RFC 2246 written out with HMAC, to check the library's TLS1-PRF as we configure it.
std::vector<uint8_t> PHash(const EVP_MD* md, std::span<const uint8_t> secret, std::span<const uint8_t> seed,
                           std::size_t length) {
  std::vector<uint8_t> out;
  // Here a starts as the seed, and each round replaces it with its own HMAC. The output block is
  // then the HMAC of the new a followed by the seed.
  std::vector<uint8_t> a(seed.begin(), seed.end());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  while (out.size() < length) {
    HMAC(md, secret.data(), static_cast<int>(secret.size()), a.data(), a.size(), mac, &n);
    a.assign(mac, mac + n);
    std::vector<uint8_t> input(a);
    input.insert(input.end(), seed.begin(), seed.end());
    HMAC(md, secret.data(), static_cast<int>(secret.size()), input.data(), input.size(), mac, &n);
    out.insert(out.end(), mac, mac + n);
  }
  // Rounds yield whole MACs, so the tail is cut: 100 bytes take seven MD5 rounds (112 bytes) but
  // exactly five SHA-1 rounds.
  out.resize(length);
  return out;
}

TEST(CryptoTest, TlsPrfIsMd5XorSha1OverOverlappingHalves) {
  // Odd lengths make the halves share the middle byte: 255 gives two halves of 128 that both
  // contain byte 127, and with length 1 both halves are the same byte. Even lengths split without
  // overlap.
  for (std::size_t secretLength : {1u, 48u, 255u, 256u}) {
    std::vector<uint8_t> secret(secretLength);
    // The factor 7 is odd, so no byte value repeats within 256 positions and a wrongly placed
    // split changes the input.
    for (std::size_t i = 0; i < secretLength; ++i) secret[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::vector<uint8_t> seed = FromHex("000102030405060708090a0b0c0d0e0f");
    const std::size_t half = (secretLength + 1) / 2;
    // PHash knows no label, so it is put before the seed here, as TlsPrf does internally.
    std::vector<uint8_t> labelSeed = Bytes("a label");
    labelSeed.insert(labelSeed.end(), seed.begin(), seed.end());
    std::vector<uint8_t> expected = PHash(EVP_md5(), std::span(secret).first(half), labelSeed, 100);
    const std::vector<uint8_t> sha = PHash(EVP_sha1(), std::span(secret).last(half), labelSeed, 100);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] ^= sha[i];

    EXPECT_EQ(ToHex(Crypto::TlsPrf(secret, "a label", seed, 100)), ToHex(expected)) << secretLength;
  }
}

// Two equal 32-byte draws have a chance of about 2^-256, so a failure means the generator did not
// fill the buffers.
TEST(CryptoTest, RandomBytesDiffer) {
  std::array<uint8_t, 32> a{}, b{};
  Crypto::RandomBytes(a);
  Crypto::RandomBytes(b);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tarvex::transport
