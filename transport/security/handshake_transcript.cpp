/*
 * Feeds the handshake's fields into one SHA-256 in a fixed order. Variable-length fields go
 * through AddWithLength, which puts their size in front, while the two-byte code goes in bare.
 * Both ends must keep the same order and encoding, or their hashes differ even when the exchange
 * was untouched.
 */
#include "transport/security/handshake_transcript.h"

#include <openssl/evp.h>

#include <memory>
#include <span>
#include <stdexcept>

namespace tarvex::transport {
namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

void Add(EVP_MD_CTX* context, std::span<const uint8_t> bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("the transcript hash failed");
}

// The length is written byte by byte, so the host's byte order has no influence: 260 becomes 04 01
// 00 00. An empty field still adds four zero bytes.
void AddWithLength(EVP_MD_CTX* context, std::span<const uint8_t> bytes) {
  const auto n = static_cast<uint32_t>(bytes.size());
  const uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
  Add(context, length);
  Add(context, bytes);
}

}  // namespace

std::array<uint8_t, HandshakeTranscript::kHashLength> HandshakeTranscript::Hash() const {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("the transcript hash failed");
  AddWithLength(context.get(), std::span(reinterpret_cast<const uint8_t*>(OfferText.data()), OfferText.size()));
  // Low byte first: 0x4134 is hashed as 34 41.
  const uint8_t code[2] = {static_cast<uint8_t>(Code), static_cast<uint8_t>(Code >> 8)};
  Add(context.get(), code);
  for (const auto* field :
       {&Prime, &Generator, &InitiatorPublicValue, &ResponderPublicValue, &InitiatorNonce, &ResponderNonce}) {
    AddWithLength(context.get(), *field);
  }
  std::array<uint8_t, kHashLength> hash{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), hash.data(), &length) != 1 || length != hash.size())
    throw std::runtime_error("the transcript hash failed");
  return hash;
}

}  // namespace tarvex::transport
