#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/common/byte_stream.h"
#include "platform/trust/certificate.h"
#include "platform/trust/trust_store.h"

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace tarvex::transport {

// Failure of the TLS handshake itself (the peer's alert, a protocol error, a refused certificate).
class TlsHandshakeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The platform TLS stream, used as a TLS client over any byte stream (a socket's, or one the caller already
// holds). The inner stream is left open when this stream is closed or destroyed.
//
// During the handshake the peer's chain is verified against the trust store (system and user anchors,
// purpose TLS server) and its name against the target host, and the remote-certificate callback is asked
// with the certificate, the chain and the policy-error flags (1 no certificate, 2 name mismatch, 4 chain
// errors); a callback that answers false ends the handshake. A peer that presents no certificate at all
// is put to the callback with flags 1 once the handshake is over.
//
// One read and one write may run at the same time; SSL state is guarded by a lock never held across an await.
class TlsStream final : public foundation::ByteStream {
 public:
  using RemoteCertificateCallback =
      std::function<bool(const platform::Certificate* certificate,
                         const std::vector<platform::ChainElement>* chain, int32_t policyErrors)>;

  TlsStream(std::shared_ptr<foundation::ByteStream> inner, RemoteCertificateCallback callback,
            std::shared_ptr<const platform::TrustStore> trust = nullptr);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Runs the client handshake for targetHost with the enabled protocol flags (0: the TLS layer's default),
  // no client certificate and no revocation check. Fails with TlsHandshakeException, or with the inner
  // stream's error.
  asio::awaitable<void> AuthenticateAsClientAsync(std::string targetHost, int32_t enabledProtocols);

  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer,
                                    foundation::CancellationToken token = {}) override;
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override;
  // Blocking form: only when the inner stream's blocking write may be used from the calling thread.
  void Write(std::span<const asio::const_buffer> buffers) override;

  bool IsAuthenticated() const;
  // Ends this stream (later reads give 0, writes fail) without touching the inner stream. Idempotent.
  void Close() noexcept;
  const std::string& TargetHost() const { return targetHost_; }

  // Negotiated parameters, in the numbering the session summary uses (ALG_ID values and protocol flags).
  // Each fails with InvalidOperationException before the handshake has completed, or with the handshake's
  // failure after it failed.
  std::optional<platform::Certificate> RemoteCertificate() const;
  int32_t KeyExchangeAlgorithm() const;
  int32_t CipherAlgorithm() const;
  // The bulk cipher's short name as the TLS layer gives it (for suites without an ALG_ID, e.g.
  // "ChaCha20-Poly1305"); empty when none was negotiated.
  std::string CipherText() const;
  int32_t HashAlgorithm() const;
  int32_t SslProtocol() const;

 private:
  friend int VerifyPeerChain(void* storeContext, void* arg);
  friend int StreamBioRead(BIO* bio, char* out, int length);
  friend int StreamBioWrite(BIO* bio, const char* data, int length);

  void ThrowUnlessAuthenticated() const;  // caller holds mutex_
  bool VerifyPeer(void* storeContext);
  std::vector<uint8_t> TakeOutput();  // caller holds mutex_
  asio::awaitable<void> SendOutput(std::vector<uint8_t>& bytes);
  asio::awaitable<bool> FillInput(foundation::CancellationToken token);
  std::exception_ptr HandshakeFailure(int sslResult);

  std::shared_ptr<foundation::ByteStream> inner_;
  RemoteCertificateCallback callback_;
  std::shared_ptr<const platform::TrustStore> trust_;
  std::string targetHost_;

  mutable std::mutex mutex_;
  SSL* ssl_ = nullptr;
  std::vector<uint8_t> input_;
  size_t inputStart_ = 0;
  size_t inputEnd_ = 0;
  std::vector<uint8_t> output_;
  std::vector<uint8_t> sending_;  // owned by the one writer at a time
  bool authenticated_ = false;
  bool callbackRan_ = false;
  bool closed_ = false;
  std::exception_ptr failure_;
};

}  // namespace tarvex::transport
