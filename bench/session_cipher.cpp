// Throughput of the session keystreams: SecurityContext::Encrypt against plain OpenSSL EVP doing the same
// work (the same cipher in OFB mode, or RC4, over the same buffer), for a record-protocol data chunk
// (240 bytes) and a full receive buffer (16384 bytes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "transport/security/cipher_code.h"
#include "transport/security/crypto.h"
#include "transport/security/security_context.h"

namespace {

using tarvex::transport::CipherCode;
using tarvex::transport::Crypto;
using tarvex::transport::KeyExchangeProof;
using tarvex::transport::KeyExchangeRequest;
using tarvex::transport::KeyExchangeResponse;
using tarvex::transport::SecurityContext;

// RC4 is the default branch, so a code added to Sizes without its own case here would be measured
// against RC4.
const char* EvpName(uint16_t code) {
  switch (code) {
    case CipherCode::kTripleDes:
      return "DES-EDE3-OFB";
    case CipherCode::kAes128:
      return "AES-128-OFB";
    case CipherCode::kAes256:
      return "AES-256-OFB";
    default:
      return "RC4";
  }
}

// Runs a whole key exchange in memory and returns the initiator's side, ready to encrypt. The
// offer holds just the code under test, and both sides pass the same "bench" string. The responder
// is needed only for its answer and proof, so it dies with this function.
std::unique_ptr<SecurityContext> Initiator(uint16_t code) {
  auto initiator = std::make_unique<SecurityContext>();
  SecurityContext responder;
  KeyExchangeRequest request;
  std::vector<uint16_t> offer;
  KeyExchangeResponse response;
  KeyExchangeProof proof;
  uint16_t chosen = 0;
  bool verified = false;
  initiator->SetOffer({code});
  initiator->InitiatorStep(request, offer);
  responder.ResponderStepWithProof(request, CipherCode::ToBytes(offer), "bench", response, proof, chosen);
  initiator->ProcessKeyExchange(response, proof, chosen, "bench", verified);
  // Ends the whole run rather than time a context whose exchange did not verify.
  if (!verified) std::abort();
  return initiator;
}

void BM_SecurityContextEncrypt(benchmark::State& state) {
  const auto code = static_cast<uint16_t>(state.range(0));
  auto context = Initiator(code);
  std::vector<uint8_t> buffer(static_cast<std::size_t>(state.range(1)), 0x5A);
  for (auto _ : state) {
    // Input and output are the same buffer, so a pass encrypts the previous pass's result; a
    // keystream cipher's cost does not depend on the data.
    context->Encrypt(buffer, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
  state.SetLabel(CipherCode::Name(code));
}

void BM_PlainEvp(benchmark::State& state) {
  const auto code = static_cast<uint16_t>(state.range(0));
  std::vector<uint8_t> key(static_cast<std::size_t>(CipherCode::KeyLength(code)), 0x11);
  // Sixteen bytes fit the AES block; triple DES has an 8-byte block and reads only the first
  // eight.
  std::vector<uint8_t> iv(16, 0x22);
  // In OpenSSL 3 RC4 belongs to the legacy provider, so its fetch depends on that provider being
  // loaded in this library context.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(Crypto::Library(), EvpName(code), nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // RC4 takes no IV. Keying happens once, outside the timed loop, and the keystream then runs on
  // from pass to pass.
  EVP_EncryptInit_ex2(ctx, cipher, key.data(), code == CipherCode::kRc4 ? nullptr : iv.data(), nullptr);
  std::vector<uint8_t> buffer(static_cast<std::size_t>(state.range(1)), 0x5A);
  int written = 0;
  for (auto _ : state) {
    // OFB and RC4 add no padding, so 240 bytes in give 240 out and no final call is needed.
    EVP_EncryptUpdate(ctx, buffer.data(), &written, buffer.data(), static_cast<int>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
  state.SetLabel(CipherCode::Name(code));
}

// Four codes by two sizes give eight rows. The order {code, size} must match range(0) and range(1)
// in both benchmarks.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t code : {CipherCode::kAes256, CipherCode::kAes128, CipherCode::kTripleDes, CipherCode::kRc4}) {
    for (int64_t size : {240, 16384}) b->Args({code, size});
  }
}

BENCHMARK(BM_SecurityContextEncrypt)->Apply(Sizes);
BENCHMARK(BM_PlainEvp)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
