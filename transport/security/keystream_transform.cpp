/*
 * Runs data through one OpenSSL context whose keystream is XORed onto it, so the same code
 * encrypts and decrypts. The constructor maps the cipher code to an algorithm, checks the key and
 * IV lengths and sets up the context; Transform then advances that context, so each call continues
 * where the last one stopped.
 */
#include "transport/security/keystream_transform.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "transport/security/cipher_code.h"
#include "transport/security/crypto.h"
#include "transport/security/secure_bytes.h"

namespace tarvex::transport {
namespace {

struct Choice {
  const char* name;
  int32_t blockSize;
  bool usesIv;
};

Choice ChoiceFor(uint16_t code) {
  switch (code) {
    case CipherCode::kTripleDes:
      return {"DES-EDE3-OFB", 8, true};
    case CipherCode::kAes128:
      return {"AES-128-OFB", 16, true};
    case CipherCode::kAes192:
      return {"AES-192-OFB", 16, true};
    case CipherCode::kAes256:
      return {"AES-256-OFB", 16, true};
    // RC4 has no IV; its 64-bit "block" is just the next 8 bytes of its keystream.
    case CipherCode::kRc4:
      return {"RC4", 8, false};
    default:
      throw std::invalid_argument("keystream: unsupported cipher code");
  }
}

struct CipherDeleter {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

bool Overlaps(const uint8_t* a, const uint8_t* b, std::size_t n) {
  return a < b + n && b < a + n;
}

}  // namespace

void KeystreamTransform::CtxDeleter::operator()(EVP_CIPHER_CTX* ctx) const {
  EVP_CIPHER_CTX_free(ctx);
}

KeystreamTransform::KeystreamTransform(uint16_t cipherCode, std::span<const uint8_t> key,
                                       std::span<const uint8_t> ivMaterial) {
  const Choice choice = ChoiceFor(cipherCode);
  // EVP_EncryptInit_ex2 takes bare pointers without lengths, so a short key or IV has to be
  // refused here or it would be read past its end.
  if (key.size() != static_cast<std::size_t>(CipherCode::KeyLength(cipherCode))) {
    throw std::invalid_argument("keystream: the key length does not match the cipher");
  }
  if (choice.usesIv && ivMaterial.size() < static_cast<std::size_t>(choice.blockSize)) {
    throw std::invalid_argument("keystream: the IV material is shorter than one block");
  }
  // The context takes its own reference to the fetched cipher, so this handle may be released when
  // the constructor ends.
  std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(
      EVP_CIPHER_fetch(Crypto::Library(), choice.name, nullptr));
  ctx_.reset(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx_ ||
      EVP_EncryptInit_ex2(ctx_.get(), cipher.get(), key.data(), choice.usesIv ? ivMaterial.data() : nullptr,
                          nullptr) != 1) {
    throw std::runtime_error(std::string("libcrypto: cannot set up ") + choice.name);
  }
  blockSize_ = choice.blockSize;
}

KeystreamTransform::~KeystreamTransform() = default;

void KeystreamTransform::Transform(std::span<const uint8_t> input, std::span<uint8_t> output) {
  if (output.size() != input.size())
    throw std::invalid_argument("keystream: output and input differ in length");
  if (input.empty()) return;
  // OpenSSL works in place but not on partly overlapping buffers.
  SecureBytes copy;
  // Equal pointers go straight through. A partial overlap would overwrite input not yet read, so
  // the span is pointed at a copy, declared outside this block to outlive the loop.
  if (input.data() != output.data() && Overlaps(input.data(), output.data(), input.size())) {
    copy.assign(input.begin(), input.end());
    input = copy;
  }
  // The EVP length is an int, so larger input goes in pieces: 3 GiB takes three full chunks and a
  // last one of 3 bytes. Chunks need not end on a block border, as the context keeps its position.
  constexpr std::size_t kChunk = INT_MAX / 2;
  for (std::size_t done = 0; done < input.size();) {
    const int n = static_cast<int>(std::min(kChunk, input.size() - done));
    int written = 0;
    if (EVP_EncryptUpdate(ctx_.get(), output.data() + done, &written, input.data() + done, n) != 1 ||
        written != n) {
      throw std::runtime_error("libcrypto: keystream update failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tarvex::transport
