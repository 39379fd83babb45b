/*
 * Wraps libcrypto's digests, HMAC, single-block DES, TLS PRF and random generator as functions
 * that return plain byte containers or fill the caller's buffer. The digests, HMAC, DES and the
 * PRF go through Lib(), which builds one shared set of fetched algorithms on first use, while
 * RandomBytes calls RAND_bytes directly. Contexts made for a single call sit in a unique_ptr, so
 * they are freed when a later step throws. A libcrypto call that reports failure ends in Fail,
 * which turns the error queue into an exception.
 */
#include "transport/security/crypto.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

namespace tarvex::transport {
namespace {

// Reports the oldest entry of the thread's OpenSSL error queue, or just the step's name when the
// queue is empty. The queue is cleared before the throw so that a later failure on this thread
// does not report these entries as its own.
[[noreturn]] void Fail(const char* what) {
  unsigned long code = ERR_get_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error(std::string("libcrypto: ") + what + (code != 0 ? std::string(": ") + text : ""));
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct KdfCtxDeleter {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// Algorithms are fetched once and kept for the life of the process.
struct Library {
  OSSL_LIB_CTX* context = nullptr;
  EVP_MD* md4 = nullptr;
  EVP_MD* md5 = nullptr;
  EVP_CIPHER* desEcb = nullptr;
  EVP_KDF* tlsPrf = nullptr;

  Library() {
    // The order matters: the fetches search only providers already loaded into this context. The
    // default provider is loaded by name because an explicit load turns off OpenSSL's automatic
    // fallback to it.
    context = OSSL_LIB_CTX_new();
    if (context == nullptr) Fail("OSSL_LIB_CTX_new");
    if (OSSL_PROVIDER_load(context, "default") == nullptr) Fail("loading the default provider");
    if (OSSL_PROVIDER_load(context, "legacy") == nullptr) Fail("loading the legacy provider");
    md4 = EVP_MD_fetch(context, "MD4", nullptr);
    md5 = EVP_MD_fetch(context, "MD5", nullptr);
    desEcb = EVP_CIPHER_fetch(context, "DES-ECB", nullptr);
    tlsPrf = EVP_KDF_fetch(context, OSSL_KDF_NAME_TLS1_PRF, nullptr);
    if (md4 == nullptr || md5 == nullptr || desEcb == nullptr || tlsPrf == nullptr)
      Fail("fetching an algorithm");
  }
};

// A function-local static is initialised once even when threads race to the first call. If the
// constructor throws, the static stays uninitialised and the next call tries again.
Library& Lib() {
  static Library library;
  return library;
}

// Shared by MD4 and MD5, which both give 16 bytes; a digest of another length would fail the
// length check.
std::array<uint8_t, 16> Digest(EVP_MD* md, std::span<const uint8_t> data) {
  std::array<uint8_t, 16> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1 || length != out.size()) {
    Fail("EVP_Digest");
  }
  return out;
}

}  // namespace

// The context belongs to the static Library, so callers must not free it.
OSSL_LIB_CTX* Crypto::Library() {
  return Lib().context;
}

std::array<uint8_t, 16> Crypto::Md4(std::span<const uint8_t> data) {
  return Digest(Lib().md4, data);
}

std::array<uint8_t, 16> Crypto::Md5(std::span<const uint8_t> data) {
  return Digest(Lib().md5, data);
}

std::array<uint8_t, 16> Crypto::HmacMd5(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  SecureBytes mac = Hmac("MD5", key, data);
  std::array<uint8_t, 16> out{};
  // An MD5 MAC is exactly 16 bytes, so the copy fills out without overrunning it.
  std::copy(mac.begin(), mac.end(), out.begin());
  return out;
}

SecureBytes Crypto::Hmac(std::string_view digest, std::span<const uint8_t> key,
                         std::span<const uint8_t> data) {
  // A string_view need not end in a zero byte, and EVP_Q_mac takes a C string.
  std::string digestName(digest);
  // Sized for the largest digest, then cut to the length written: 32 bytes for SHA256, 16 for MD5.
  SecureBytes out(EVP_MAX_MD_SIZE);
  size_t length = 0;
  // An empty key is legal for HMAC, but OpenSSL wants a non-null pointer.
  static const uint8_t kEmpty = 0;
  if (EVP_Q_mac(Lib().context, "HMAC", nullptr, digestName.c_str(), nullptr,
                key.empty() ? &kEmpty : key.data(), key.size(), data.data(), data.size(), out.data(),
                out.size(), &length) == nullptr) {
    Fail("HMAC");
  }
  out.resize(length);
  return out;
}

std::array<uint8_t, 8> Crypto::DesEncryptBlock(std::span<const uint8_t, 7> key7,
                                               std::span<const uint8_t, 8> block) {
  // Spread the 56 key bits over eight bytes, seven bits each in the high bits; the parity bit stays 0.
  std::array<uint8_t, 8> key{};
  ScopedCleanse wipeKey(key);
  key[0] = key7[0];
  // The bits shifted out of one byte open the next: with key7[0] = 0x01 and the rest zero, key[0]
  // ends as 0x00 after the mask and key[1] as 0x80.
  key[1] = static_cast<uint8_t>((key7[0] << 7) | (key7[1] >> 1));
  key[2] = static_cast<uint8_t>((key7[1] << 6) | (key7[2] >> 2));
  key[3] = static_cast<uint8_t>((key7[2] << 5) | (key7[3] >> 3));
  key[4] = static_cast<uint8_t>((key7[3] << 4) | (key7[4] >> 4));
  key[5] = static_cast<uint8_t>((key7[4] << 3) | (key7[5] >> 5));
  key[6] = static_cast<uint8_t>((key7[5] << 2) | (key7[6] >> 6));
  key[7] = static_cast<uint8_t>(key7[6] << 1);
  // Before this mask, bit 0 of the first seven bytes still holds a key bit that the following byte
  // also carries.
  for (auto& b : key) b &= 0xFE;

  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  std::array<uint8_t, 8> out{};
  int written = 0;
  // ECB takes no IV, hence the null. A whole block comes out of the update call at once, so no
  // final call is needed.
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), Lib().desEcb, key.data(), nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, block.data(), 8) != 1 || written != 8) {
    Fail("DES-ECB");
  }
  return out;
}

SecureBytes Crypto::TlsPrf(std::span<const uint8_t> secret, std::string_view label,
                           std::span<const uint8_t> seed, std::size_t length) {
  std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(Lib().tlsPrf));
  if (!ctx) Fail("EVP_KDF_CTX_new");
  // The label is the first part of the seed; the two parts are hashed as one.
  std::vector<uint8_t> fullSeed(label.begin(), label.end());
  fullSeed.insert(fullSeed.end(), seed.begin(), seed.end());
  // This digest name selects the construction that splits the secret between MD5 and SHA-1; a
  // single digest such as SHA256 would select the TLS 1.2 form. The array is writable because the
  // parameter constructor takes a char*, and the size 0 makes it measure the string.
  char digest[] = "MD5-SHA1";
  // The parameters hold pointers, not copies, so digest, secret and fullSeed must stay alive and
  // unmoved until EVP_KDF_derive returns.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, fullSeed.data(), fullSeed.size()),
      OSSL_PARAM_construct_end(),
  };
  // The buffer's size tells the KDF how many bytes to produce.
  SecureBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) Fail("TLS1-PRF");
  return out;
}

void Crypto::RandomBytes(std::span<uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) Fail("RAND_bytes");
}

}  // namespace tarvex::transport
