/*
 * Wraps an OpenSSL X509 pointer so that each non-empty Certificate owns exactly one reference: the
 * factories take or add one, copies add one, moves hand it over and the destructor gives it back.
 * The readers turn the object's fields into plain C++ values, going through a memory BIO where
 * OpenSSL prints text. An empty certificate gives empty text or bytes, and the clock's epoch for
 * its dates.
 */
#include "platform/trust/certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <utility>

#include "foundation/common/hex_text.h"

namespace tarvex::platform {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The data pointer refers to memory the BIO owns, so the text is copied out before the BIO is
// freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string NameText(const X509_NAME* name) {
  if (!name) return {};
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The RFC 2253 flags would escape bytes above 127; with that bit masked out, letters outside
  // ASCII appear as UTF-8 instead of backslash codes.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return BioText(bio.get());
}

std::chrono::system_clock::time_point TimePoint(const ASN1_TIME* time) {
  using Clock = std::chrono::system_clock;
  struct tm parts {};
  // A missing or unreadable time gives the epoch, the same value an empty certificate reports.
  if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return {};
  // Certificates that never expire name dates far beyond what the clock's nanoseconds can hold (2262).
  const auto seconds = std::chrono::seconds(timegm(&parts));
  constexpr auto kLatest = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max());
  constexpr auto kEarliest = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min());
  // The comparison is made in whole seconds because converting first would overflow: a date in the
  // year 3000 must become max(), not wrap to some earlier time.
  if (seconds >= kLatest) return Clock::time_point::max();
  if (seconds <= kEarliest) return Clock::time_point::min();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(seconds));
}

}  // namespace

Certificate Certificate::Adopt(X509* x509) {
  return Certificate(x509);
}

Certificate Certificate::Share(X509* x509) {
  if (x509) X509_up_ref(x509);
  return Certificate(x509);
}

std::optional<Certificate> Certificate::FromDer(std::span<const uint8_t> der) {
  if (der.empty()) return std::nullopt;
  const unsigned char* cursor = der.data();
  X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (!x509) return std::nullopt;
  // d2i_X509 moves the cursor past what it parsed, so a cursor short of the end means further
  // bytes follow the certificate. The parsed object is not yet owned by a Certificate and has to
  // be freed by hand.
  if (cursor != der.data() + der.size()) {
    X509_free(x509);
    return std::nullopt;
  }
  return Certificate(x509);
}

std::vector<Certificate> Certificate::FromPem(std::string_view pem) {
  std::vector<Certificate> certificates;
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // The loop stops at the first failed read, whether that is the end of the text or a block that
  // does not parse; certificates read before it are kept.
  while (X509* x509 = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certificates.push_back(Certificate(x509));
  }
  return certificates;
}

Certificate::Certificate(const Certificate& other) : x509_(other.x509_) {
  if (x509_) X509_up_ref(x509_);
}

Certificate& Certificate::operator=(const Certificate& other) {
  // The temporary takes its own reference before the move assignment releases the old one, and
  // releases nothing afterwards because the move leaves it null.
  if (this != &other) *this = Certificate(other);
  return *this;
}

Certificate::Certificate(Certificate&& other) noexcept : x509_(std::exchange(other.x509_, nullptr)) {}

Certificate& Certificate::operator=(Certificate&& other) noexcept {
  // Without this check a self-move would free the object and then store the freed pointer again.
  if (this != &other) {
    if (x509_) X509_free(x509_);
    x509_ = std::exchange(other.x509_, nullptr);
  }
  return *this;
}

Certificate::~Certificate() {
  if (x509_) X509_free(x509_);
}

std::vector<uint8_t> Certificate::Der() const {
  if (!x509_) return {};
  // The first call only measures. The second writes and advances the pointer it is given, which is
  // why it gets a separate cursor.
  int length = i2d_X509(x509_, nullptr);
  if (length <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* cursor = der.data();
  i2d_X509(x509_, &cursor);
  return der;
}

std::string Certificate::Pem() const {
  if (!x509_) return {};
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), x509_);
  return BioText(bio.get());
}

std::string Certificate::SubjectText() const {
  return x509_ ? NameText(X509_get_subject_name(x509_)) : "";
}

std::string Certificate::IssuerText() const {
  return x509_ ? NameText(X509_get_issuer_name(x509_)) : "";
}

std::string Certificate::SerialText() const {
  if (!x509_) return {};
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x509_);
  // OpenSSL keeps the number's magnitude, most significant byte first, without the zero byte that
  // DER puts before a high bit: an encoded 00 C3 is held as C3.
  std::vector<uint8_t> bytes(static_cast<size_t>(serial->length));
  std::copy(serial->data, serial->data + serial->length, bytes.begin());
  return foundation::HexText(bytes);
}

std::vector<uint8_t> Certificate::Sha1Hash() const {
  if (!x509_) return {};
  // SHA-1 gives 20 bytes, so the buffer is large enough for X509_digest to write into directly.
  std::vector<uint8_t> hash(20);
  unsigned int length = 0;
  X509_digest(x509_, EVP_sha1(), hash.data(), &length);
  hash.resize(length);
  return hash;
}

std::string Certificate::ThumbprintText() const {
  return foundation::HexText(Sha1Hash());
}

std::chrono::system_clock::time_point Certificate::NotBefore() const {
  return x509_ ? TimePoint(X509_get0_notBefore(x509_)) : std::chrono::system_clock::time_point{};
}

std::chrono::system_clock::time_point Certificate::NotAfter() const {
  return x509_ ? TimePoint(X509_get0_notAfter(x509_)) : std::chrono::system_clock::time_point{};
}

}  // namespace tarvex::platform
