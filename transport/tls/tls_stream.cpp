/*
 * Runs OpenSSL as a client over another byte stream, with two memory buffers between them. OpenSSL
 * reads encrypted bytes from input_ and appends encrypted bytes to output_ through a custom BIO;
 * the coroutines then move those buffers to and from the inner stream. mutex_ guards the SSL
 * object and the buffers and is released before each wait on the inner stream.
 * AuthenticateAsClientAsync must succeed before data can flow, and during it OpenSSL calls back
 * into VerifyPeer, which asks the owner's callback for the decision.
 */
#include "transport/tls/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "transport/common/transport_exceptions.h"
#include "transport/tls/ssl_protocols.h"

namespace tarvex::transport {
namespace {

// Plain text is encrypted and sent in pieces of this size, which bounds the memory a large write takes.
constexpr size_t kWriteChunk = size_t{64} * 1024;
// A TLS record carries at most 16 KiB of plain text, so one read of the inner stream can bring in
// several records.
constexpr size_t kInputSize = size_t{64} * 1024;

// The slot under which an SSL object stores its TlsStream. It is reserved once for the process,
// because the constructor and VerifyPeerChain must use the same index.
int StreamIndex() {
  static const int kIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return kIndex;
}

// OpenSSL flushes the BIO during the handshake and takes a result of 0 as failure, so flush
// reports success although nothing is buffered here. Other commands are answered as unsupported.
long StreamBioControl(BIO*, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

// OpenSSL refuses to read or write a BIO that is not marked as initialised.
int StreamBioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The buffer has the 16 bytes of an IPv6 address, which also holds the 4 of IPv4. Brackets around
// an address make both calls fail, so they have to be removed first.
bool IsIpLiteral(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Empties the calling thread's OpenSSL error queue, oldest entry first, and joins the texts with
// semicolons.
std::string ErrorText() {
  std::string text;
  while (unsigned long error = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(error, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string("the TLS handshake failed") : text;
}

// Enables exactly the versions named by the flags; OpenSSL takes a range, so gaps are switched off.
void ApplyProtocols(SSL* ssl, int32_t flags) {
  // The platform default value leaves the choice to the TLS layer, as none does.
  if (flags == ssl_protocols::kNone || flags == ssl_protocols::kDefault) return;
  struct Version {
    int32_t flag;
    int version;
    uint64_t off;
  };
  // Must stay ordered from oldest to newest: the loop below takes the first match as the lower
  // bound and the last match as the upper one.
  static constexpr Version kVersions[] = {
      {ssl_protocols::kSsl3, SSL3_VERSION, SSL_OP_NO_SSLv3},
      {ssl_protocols::kTls10, TLS1_VERSION, SSL_OP_NO_TLSv1},
      {ssl_protocols::kTls11, TLS1_1_VERSION, SSL_OP_NO_TLSv1_1},
      {ssl_protocols::kTls12, TLS1_2_VERSION, SSL_OP_NO_TLSv1_2},
      {ssl_protocols::kTls13, TLS1_3_VERSION, SSL_OP_NO_TLSv1_3},
  };
  int lowest = 0;
  int highest = 0;
  for (const auto& v : kVersions) {
    // Compared with the whole flag, so a version whose value has several bits counts only when all
    // of them are set.
    if ((flags & v.flag) == v.flag) {
      if (!lowest) lowest = v.version;
      highest = v.version;
    }
  }
  if (!lowest) {
    // Nothing this TLS layer speaks: make the handshake fail rather than fall back to defaults.
    lowest = highest = SSL2_VERSION;
  }
  SSL_set_min_proto_version(ssl, lowest);
  SSL_set_max_proto_version(ssl, highest);
  // With TLS 1.0 and TLS 1.2 requested, for example, the range also covers TLS 1.1, which is then
  // switched off here.
  for (const auto& v : kVersions) {
    if (v.version > lowest && v.version < highest && (flags & v.flag) != v.flag) SSL_set_options(ssl, v.off);
  }
}

}  // namespace

// Takes the place of OpenSSL's own chain check. The way back to the stream leads from the store
// context to the SSL object and from there through the StreamIndex slot. Without a stream nobody
// can decide, so the certificate is refused.
int VerifyPeerChain(void* storeContext, void* /*arg*/) {
  auto* context = static_cast<X509_STORE_CTX*>(storeContext);
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* stream = ssl ? static_cast<TlsStream*>(SSL_get_ex_data(ssl, StreamIndex())) : nullptr;
  if (!stream) return 0;
  return stream->VerifyPeer(context) ? 1 : 0;
}

// Runs inside SSL calls made with mutex_ held, so it must not lock. With 100 bytes buffered and 40
// requested, it copies 40 and moves inputStart_ on by 40.
int StreamBioRead(BIO* bio, char* out, int length) {
  auto* stream = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const size_t available = stream->inputEnd_ - stream->inputStart_;
  if (available == 0) {
    // The retry flag turns the -1 into SSL_ERROR_WANT_READ, the signal for the coroutines to call
    // FillInput. Without it OpenSSL would report a broken connection.
    BIO_set_retry_read(bio);
    return -1;
  }
  const size_t count = std::min(available, static_cast<size_t>(length));
  std::memcpy(out, stream->input_.data() + stream->inputStart_, count);
  stream->inputStart_ += count;
  return static_cast<int>(count);
}

// Takes all bytes into memory and never asks for a retry, which is why the callers handle
// SSL_ERROR_WANT_READ but have no case for a blocked write.
int StreamBioWrite(BIO* bio, const char* data, int length) {
  auto* stream = static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  // As bytes: inserting chars into a byte vector converts them one at a time.
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  stream->output_.insert(stream->output_.end(), bytes, bytes + length);
  return length;
}

namespace {

SSL_CTX* ClientContext() {
  // One context serves all streams; the static initialiser runs once even when several threads
  // arrive together.
  static SSL_CTX* context = [] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // In the client role this makes a refusal by the verify callback end the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(
        ctx, [](X509_STORE_CTX* storeContext, void* arg) { return VerifyPeerChain(storeContext, arg); },
        nullptr);
    // Without renegotiation the peer cannot start a new handshake, with another certificate, on a
    // stream that is already authenticated.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // No session is kept for resumption, so each stream goes through a full handshake.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    return ctx;
  }();
  return context;
}

BIO_METHOD* StreamBioMethod() {
  // The method table is created once and shared, because each call of BIO_get_new_index uses up a
  // new type number.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarvex byte stream");
    BIO_meth_set_read(m, StreamBioRead);
    BIO_meth_set_write(m, StreamBioWrite);
    BIO_meth_set_ctrl(m, StreamBioControl);
    BIO_meth_set_create(m, StreamBioCreate);
    return m;
  }();
  return method;
}

}  // namespace

TlsStream::TlsStream(std::shared_ptr<foundation::ByteStream> inner, RemoteCertificateCallback callback,
                     std::shared_ptr<const platform::TrustStore> trust)
    : inner_(std::move(inner)),
      callback_(std::move(callback)),
      trust_(trust ? std::move(trust) : platform::TrustStore::Default()),
      input_(kInputSize) {
  ssl_ = SSL_new(ClientContext());
  if (!ssl_) throw std::runtime_error("The TLS stream could not be created.");
  // The SSL object and the BIO both keep this raw pointer, so the stream must stay at its address
  // for as long as ssl_ exists.
  SSL_set_ex_data(ssl_, StreamIndex(), this);
  BIO* bio = BIO_new(StreamBioMethod());
  BIO_set_data(bio, this);
  // Passing the same BIO for both directions hands over a single reference, which SSL_free later
  // releases.
  SSL_set_bio(ssl_, bio, bio);
  // Lets OpenSSL take all buffered bytes at once instead of asking for a record's header and body
  // separately.
  SSL_set_read_ahead(ssl_, 1);
  SSL_set_connect_state(ssl_);
}

TlsStream::~TlsStream() {
  SSL_free(ssl_);
}

// Needs mutex_ to be held. Swapping empties output_ without a copy, so no record can be sent
// twice.
std::vector<uint8_t> TlsStream::TakeOutput() {
  std::vector<uint8_t> bytes;
  bytes.swap(output_);
  return bytes;
}

// Runs without the lock, as the inner write may wait. Clearing keeps the vector's capacity, which
// WriteAsync uses again for its next piece.
asio::awaitable<void> TlsStream::SendOutput(std::vector<uint8_t>& bytes) {
  if (bytes.empty()) co_return;
  co_await inner_->WriteBytesAsync(bytes);
  bytes.clear();
}

asio::awaitable<bool> TlsStream::FillInput(foundation::CancellationToken token) {
  // Only called when SSL has consumed every buffered byte, so the buffer is free to refill without the lock.
  const size_t count = co_await inner_->ReadAsync(std::span<uint8_t>(input_.data(), input_.size()), token);
  std::lock_guard lock(mutex_);
  inputStart_ = 0;
  inputEnd_ = count;
  co_return count > 0;
}

// Called by OpenSSL from within SSL_do_handshake, while mutex_ is held. The callback therefore
// must not use this stream's locking methods, or it would deadlock.
bool TlsStream::VerifyPeer(void* storeContext) {
  auto* context = static_cast<X509_STORE_CTX*>(storeContext);
  // The context keeps ownership of this certificate, hence Share; RemoteCertificate uses Adopt for
  // a reference of its own.
  auto leaf = platform::Certificate::Share(X509_STORE_CTX_get0_cert(context));
  std::vector<platform::Certificate> intermediates;
  if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context)) {
    for (int i = 0; i < sk_X509_num(sent); ++i) {
      X509* x509 = sk_X509_value(sent, i);
      // The list the peer sent also contains the leaf, which must not be counted as an
      // intermediate.
      if (x509 != leaf.Native()) intermediates.push_back(platform::Certificate::Share(x509));
    }
  }
  auto verification = trust_->VerifyServerChain(leaf, intermediates, SSL_get_security_level(ssl_));
  int32_t flags = 0;
  // The flags add up: 4 for a chain without a trusted anchor and 2 for a name that does not match,
  // so a self-signed certificate for another host gives 6.
  if (verification.Anchor == platform::TrustAnchor::kNone) flags |= 4;
  if (!platform::TrustStore::MatchesHost(leaf, targetHost_)) flags |= 2;
  // Recorded whatever the decision is, so that AuthenticateAsClientAsync does not ask a second
  // time.
  callbackRan_ = true;
  // Without a callback only a certificate free of errors is accepted.
  const bool accepted = callback_ ? callback_(&leaf, &verification.Chain, flags) : flags == 0;
  if (!accepted) X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_REJECTED);
  return accepted;
}

std::exception_ptr TlsStream::HandshakeFailure(int sslResult) {
  // Has to come before other OpenSSL calls on this thread, because SSL_get_error also looks at the
  // error queue.
  const int error = SSL_get_error(ssl_, sslResult);
  std::string text = error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN
                         ? std::string("the peer ended the connection during the TLS handshake")
                         : ErrorText();
  ERR_clear_error();
  return std::make_exception_ptr(TlsHandshakeException(text));
}

asio::awaitable<void> TlsStream::AuthenticateAsClientAsync(std::string targetHost, int32_t enabledProtocols) {
  {
    std::lock_guard lock(mutex_);
    // A stream gets one attempt: an earlier failure blocks a new handshake just as success does.
    if (authenticated_ || failure_)
      throw InvalidOperationException("The TLS stream has already authenticated.");
    targetHost_ = std::move(targetHost);
    // Turns a bracketed IPv6 host such as [::1] into ::1, the form that IsIpLiteral and the name
    // check can read.
    if (targetHost_.size() >= 2 && targetHost_.front() == '[' && targetHost_.back() == ']') {
      targetHost_ = targetHost_.substr(1, targetHost_.size() - 2);
    }
    // The server name extension carries DNS names only, so nothing is sent for an IP address.
    if (!targetHost_.empty() && !IsIpLiteral(targetHost_))
      SSL_set_tlsext_host_name(ssl_, targetHost_.c_str());
    ApplyProtocols(ssl_, enabledProtocols);
  }
  try {
    for (;;) {
      int result = 0;
      int error = SSL_ERROR_NONE;
      std::vector<uint8_t> pending;
      {
        std::lock_guard lock(mutex_);
        // The queue belongs to the thread, not to the connection, so leftovers of other work would
        // make SSL_get_error report a failure that is not ours.
        ERR_clear_error();
        result = SSL_do_handshake(ssl_);
        if (result != 1) error = SSL_get_error(ssl_, result);
        pending = TakeOutput();
        // Captured under the same lock as the call that failed, while the error queue still
        // describes it.
        if (result != 1 && error != SSL_ERROR_WANT_READ) failure_ = HandshakeFailure(result);
      }
      // Send what the handshake produced, an alert included, before acting on the outcome.
      co_await SendOutput(pending);
      // The call that completes the handshake may also produce the client's last message, so
      // success is acted on only after the send.
      if (result == 1) break;
      if (error != SSL_ERROR_WANT_READ) std::rethrow_exception(failure_);
      if (!co_await FillInput({})) {
        std::lock_guard lock(mutex_);
        failure_ = std::make_exception_ptr(
            TlsHandshakeException("the peer ended the connection during the TLS handshake"));
        std::rethrow_exception(failure_);
      }
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    // Keeps the first failure, including one thrown by the inner stream; later reads and writes
    // rethrow it.
    if (!failure_) failure_ = std::current_exception();
    throw;
  }
  bool askAboutMissingCertificate = false;
  {
    std::lock_guard lock(mutex_);
    askAboutMissingCertificate = !callbackRan_;
  }
  if (askAboutMissingCertificate) {
    // No certificate reached the verifier (an anonymous suite): the callback decides with flags 1.
    const bool accepted = callback_ ? callback_(nullptr, nullptr, 1) : false;
    if (!accepted) {
      std::lock_guard lock(mutex_);
      failure_ = std::make_exception_ptr(TlsHandshakeException("the peer presented no certificate"));
      std::rethrow_exception(failure_);
    }
  }
  std::lock_guard lock(mutex_);
  authenticated_ = true;
}

asio::awaitable<size_t> TlsStream::ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken token) {
  // Answered early because 0 otherwise means the end of the stream.
  if (buffer.empty()) co_return 0;
  for (;;) {
    size_t count = 0;
    int error = SSL_ERROR_NONE;
    {
      std::lock_guard lock(mutex_);
      // Checked before the authentication state, so a closed stream ends quietly even if its
      // handshake never succeeded.
      if (closed_) co_return 0;
      ThrowUnlessAuthenticated();
      ERR_clear_error();
      // Tries the buffered bytes first and goes to the inner stream only when OpenSSL cannot
      // complete a record from them.
      if (SSL_read_ex(ssl_, buffer.data(), buffer.size(), &count) == 1) co_return count;
      error = SSL_get_error(ssl_, 0);
      // The peer sent its closing alert, which is the regular end.
      if (error == SSL_ERROR_ZERO_RETURN) co_return 0;
      if (error != SSL_ERROR_WANT_READ) {
        auto text = ErrorText();
        throw std::system_error(std::make_error_code(std::errc::protocol_error), "TLS read failed: " + text);
      }
    }
    // An end of the inner stream without the peer's closing alert also ends this stream.
    if (!co_await FillInput(token)) co_return 0;
  }
}

asio::awaitable<void> TlsStream::WriteAsync(std::span<const asio::const_buffer> buffers) {
  for (const auto& buffer : buffers) {
    const auto* data = static_cast<const uint8_t*>(buffer.data());
    size_t remaining = buffer.size();
    while (remaining > 0) {
      // A buffer of 150,000 bytes, for example, goes out as 65,536, 65,536 and 18,928 bytes.
      const size_t piece = std::min(remaining, kWriteChunk);
      {
        std::lock_guard lock(mutex_);
        if (closed_) throw ConnectionClosedException();
        ThrowUnlessAuthenticated();
        ERR_clear_error();
        size_t written = 0;
        // The BIO accepts everything, so a piece is either taken whole or has failed; a partial
        // count is treated as an error.
        if (SSL_write_ex(ssl_, data, piece, &written) != 1 || written != piece) {
          auto text = ErrorText();
          throw std::system_error(std::make_error_code(std::errc::protocol_error),
                                  "TLS write failed: " + text);
        }
        // Reuse the last send's storage for the next batch of records.
        sending_.swap(output_);
        output_.clear();
      }
      // sending_ is read here without the lock, so the code relies on one WriteAsync running at a
      // time.
      co_await SendOutput(sending_);
      data += piece;
      remaining -= piece;
    }
  }
}

// The blocking form encrypts each buffer in one call, so its whole encrypted copy is in memory at
// once, unlike the pieces of WriteAsync. Empty buffers skip the encryption.
void TlsStream::Write(std::span<const asio::const_buffer> buffers) {
  for (const auto& buffer : buffers) {
    std::vector<uint8_t> pending;
    {
      std::lock_guard lock(mutex_);
      if (closed_) throw ConnectionClosedException();
      ThrowUnlessAuthenticated();
      size_t written = 0;
      if (buffer.size() > 0 && SSL_write_ex(ssl_, buffer.data(), buffer.size(), &written) != 1) {
        auto text = ErrorText();
        throw std::system_error(std::make_error_code(std::errc::protocol_error), "TLS write failed: " + text);
      }
      pending = TakeOutput();
    }
    inner_->WriteBytes(pending);
  }
}

// Only sets a flag: nothing is sent to the peer and the inner stream is left alone. Later reads
// return 0 and later writes throw; a read already waiting on the inner stream notices the flag
// when that wait ends.
void TlsStream::Close() noexcept {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool TlsStream::IsAuthenticated() const {
  std::lock_guard lock(mutex_);
  return authenticated_;
}

// Expects the caller to hold mutex_. After a failed handshake the original reason is thrown again
// instead of the general message.
void TlsStream::ThrowUnlessAuthenticated() const {
  if (authenticated_) return;
  if (failure_) std::rethrow_exception(failure_);
  throw InvalidOperationException("The TLS stream has not been authenticated.");
}

std::optional<platform::Certificate> TlsStream::RemoteCertificate() const {
  std::lock_guard lock(mutex_);
  ThrowUnlessAuthenticated();
  // get1 returns a reference the caller owns, and Adopt takes it over.
  X509* peer = SSL_get1_peer_certificate(ssl_);
  if (!peer) return std::nullopt;
  return platform::Certificate::Adopt(peer);
}

int32_t TlsStream::KeyExchangeAlgorithm() const {
  std::lock_guard lock(mutex_);
  ThrowUnlessAuthenticated();
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  // Without a current cipher the lookup falls to NID_undef and the result is 0.
  switch (cipher ? SSL_CIPHER_get_kx_nid(cipher) : NID_undef) {
    case NID_kx_ecdhe:
    case NID_kx_ecdhe_psk:
      return 0xAE06;  // CALG_ECDH_EPHEM
    case NID_kx_dhe:
    case NID_kx_dhe_psk:
      return 0xAA02;  // CALG_DH_EPHEM
    case NID_kx_rsa:
    case NID_kx_rsa_psk:
      return 0xA400;  // CALG_RSA_KEYX
    case NID_kx_any: {
      // TLS 1.3 names the exchange by its group: finite-field groups are Diffie-Hellman, the rest EC.
      const int group = SSL_get_negotiated_group(ssl_);
      const bool finiteField = group == NID_ffdhe2048 || group == NID_ffdhe3072 || group == NID_ffdhe4096 ||
                               group == NID_ffdhe6144 || group == NID_ffdhe8192;
      return finiteField ? 0xAA02 : 0xAE06;
    }
    default:
      return 0;
  }
}

// The number names the cipher and key length but not the mode, so AES-128 in GCM, CBC and CCM all
// give 0x660E.
int32_t TlsStream::CipherAlgorithm() const {
  std::lock_guard lock(mutex_);
  ThrowUnlessAuthenticated();
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  switch (cipher ? SSL_CIPHER_get_cipher_nid(cipher) : NID_undef) {
    case NID_aes_128_gcm:
    case NID_aes_128_cbc:
    case NID_aes_128_ccm:
      return 0x660E;  // CALG_AES_128
    case NID_aes_192_gcm:
    case NID_aes_192_cbc:
      return 0x660F;  // CALG_AES_192
    case NID_aes_256_gcm:
    case NID_aes_256_cbc:
    case NID_aes_256_ccm:
      return 0x6610;  // CALG_AES_256
    case NID_des_ede3_cbc:
      return 0x6603;  // CALG_3DES
    case NID_des_cbc:
      return 0x6601;  // CALG_DES
    case NID_rc4:
      return 0x6801;  // CALG_RC4
    case NID_rc2_cbc:
      return 0x6602;  // CALG_RC2
    case NID_undef:
      return 0x6000;  // CALG_NULLCIPHER
    default:
      return 0;  // no ALG_ID exists (ChaCha20-Poly1305)
  }
}

std::string TlsStream::CipherText() const {
  std::lock_guard lock(mutex_);
  ThrowUnlessAuthenticated();
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  const int nid = cipher ? SSL_CIPHER_get_cipher_nid(cipher) : NID_undef;
  // OpenSSL's short name also covers ciphers for which CipherAlgorithm has no number; an empty
  // string means that there is none.
  const char* name = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
  return name ? name : "";
}

// A CBC suite with a SHA-1 record MAC gives 0x8004. TLS_AES_128_GCM_SHA256 has no such MAC, so its
// handshake hash SHA-256 is used and gives 0x800C.
int32_t TlsStream::HashAlgorithm() const {
  std::lock_guard lock(mutex_);
  ThrowUnlessAuthenticated();
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  if (!cipher) return 0;
  int nid = SSL_CIPHER_get_digest_nid(cipher);
  if (nid == NID_undef) {
    // AEAD suites have no record MAC; their hash is the handshake's.
    const EVP_MD* digest = SSL_CIPHER_get_handshake_digest(cipher);
    nid = digest ? EVP_MD_get_type(digest) : NID_undef;
  }
  switch (nid) {
    case NID_md5:
      return 0x8003;
    case NID_sha1:
      return 0x8004;
    case NID_md5_sha1:
      return 0x8008;
    case NID_sha256:
      return 0x800C;
    case NID_sha384:
      return 0x800D;
    case NID_sha512:
      return 0x800E;
    default:
      return 0;
  }
}

// Translates OpenSSL's version number back into the flags ApplyProtocols accepts, so a result can
// be compared with the enabled protocols.
int32_t TlsStream::SslProtocol() const {
  std::lock_guard lock(mutex_);
  ThrowUnlessAuthenticated();
  switch (SSL_version(ssl_)) {
    case SSL3_VERSION:
      return ssl_protocols::kSsl3;
    case TLS1_VERSION:
      return ssl_protocols::kTls10;
    case TLS1_1_VERSION:
      return ssl_protocols::kTls11;
    case TLS1_2_VERSION:
      return ssl_protocols::kTls12;
    case TLS1_3_VERSION:
      return ssl_protocols::kTls13;
    default:
      return ssl_protocols::kNone;
  }
}

}  // namespace tarvex::transport
