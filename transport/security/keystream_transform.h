// One direction's keystream: the input XOR the output feedback of the block cipher (the chained
// encryption of an all-zero block, starting from the IV), or plain RC4 for the RC4 code.
//
// OpenSSL's OFB and RC4 ciphers do the work; they keep their position inside the current block, so a
// message may be split anywhere between calls. One thread at a time, in wire order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace tarvex::transport {

class KeystreamTransform {
 public:
  // key: the direction's whole key (the code's key length); ivMaterial: at least one block, of which the
  // first block is the IV (not used by RC4). An unknown code or short material throws
  // std::invalid_argument.
  KeystreamTransform(uint16_t cipherCode, std::span<const uint8_t> key, std::span<const uint8_t> ivMaterial);
  ~KeystreamTransform();
  KeystreamTransform(const KeystreamTransform&) = delete;
  KeystreamTransform& operator=(const KeystreamTransform&) = delete;

  // output.size() must equal input.size(); output may be input itself or overlap it in any way.
  void Transform(std::span<const uint8_t> input, std::span<uint8_t> output);

  // 8 for Triple DES and RC4, 16 for AES.
  int32_t BlockSize() const { return blockSize_; }

 private:
  struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const;
  };
  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx_;
  int32_t blockSize_ = 0;
};

}  // namespace tarvex::transport
