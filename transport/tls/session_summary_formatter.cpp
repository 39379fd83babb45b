/*
 * Builds a one-line summary of a TLS session by looking up its numeric protocol, algorithm, cipher
 * and hash values in constant tables. Describe reads the values from the stream and joins their
 * names with fixed separators; the four name methods can also be called on their own. They share
 * Find, which returns null for an unlisted value, and each method then supplies its own fallback
 * text.
 */
#include "transport/tls/session_summary_formatter.h"

#include <algorithm>
#include <cctype>

#include "transport/tls/ssl_protocols.h"
#include "transport/tls/tls_stream.h"

namespace tarvex::transport {
namespace {

struct Name {
  int32_t id;
  const char* text;
};

// The published ALG_ID constant names, plus names of our own for the per-class catch-all values.
constexpr Name kAlgorithms[] = {
    {0x2000, "CALG_NO_SIGN"},
    {0x2200, "CALG_DSS_SIGN"},
    {0x2203, "CALG_ECDSA"},
    {0x2400, "CALG_RSA_SIGN"},
    {0x3000, "CALG_SIGNATURE_ANY"},
    {0x4C01, "CALG_SSL3_MASTER"},
    {0x4C02, "CALG_SCHANNEL_MASTER_HASH"},
    {0x4C03, "CALG_SCHANNEL_MAC_KEY"},
    {0x4C04, "CALG_PCT1_MASTER"},
    {0x4C05, "CALG_SSL2_MASTER"},
    {0x4C06, "CALG_TLS1_MASTER"},
    {0x4C07, "CALG_SCHANNEL_ENC_KEY"},
    {0x6000, "CALG_NULLCIPHER"},
    {0x6601, "CALG_DES"},
    {0x6602, "CALG_RC2"},
    {0x6603, "CALG_3DES"},
    {0x6604, "CALG_DESX"},
    {0x6609, "CALG_3DES_112"},
    {0x660A, "CALG_SKIPJACK"},
    {0x660B, "CALG_TEK"},
    {0x660C, "CALG_CYLINK_MEK"},
    {0x660D, "CALG_RC5"},
    {0x660E, "CALG_AES_128"},
    {0x660F, "CALG_AES_192"},
    {0x6610, "CALG_AES_256"},
    {0x6611, "CALG_AES"},
    {0x6801, "CALG_RC4"},
    {0x6802, "CALG_SEAL"},
    {0x7000, "CALG_DATA_ENCRYPT_ANY"},
    {0x8001, "CALG_MD2"},
    {0x8002, "CALG_MD4"},
    {0x8003, "CALG_MD5"},
    {0x8004, "CALG_SHA1"},
    {0x8005, "CALG_MAC"},
    {0x8008, "CALG_SSL3_SHAMD5"},
    {0x8009, "CALG_HMAC"},
    {0x800A, "CALG_TLS1PRF"},
    {0x800B, "CALG_HASH_REPLACE_OWF"},
    {0x800C, "CALG_SHA_256"},
    {0x800D, "CALG_SHA_384"},
    {0x800E, "CALG_SHA_512"},
    {0x9000, "CALG_HASH_ANY"},
    {0xA001, "CALG_KEYX_SID_1"},
    {0xA003, "CALG_HUGHES_MD5"},
    {0xA400, "CALG_RSA_KEYX"},
    {0xAA01, "CALG_DH_SF"},
    {0xAA02, "CALG_DH_EPHEM"},
    {0xAA03, "CALG_AGREEDKEY_ANY"},
    {0xAA04, "CALG_KEA_KEYX"},
    {0xAA05, "CALG_ECDH"},
    {0xAE06, "CALG_ECDH_EPHEM"},
    {0xB000, "CALG_KEY_EXCHANGE_ANY"},
};

// The TLS layer's own enumeration names for cipher and hash values.
constexpr Name kCiphers[] = {
    {0, "None"},        {0x6000, "Null"},   {0x6601, "Des"},    {0x6602, "Rc2"}, {0x6603, "TripleDes"},
    {0x660E, "Aes128"}, {0x660F, "Aes192"}, {0x6610, "Aes256"}, {0x6611, "Aes"}, {0x6801, "Rc4"}};
constexpr Name kHashes[] = {{0, "None"},        {0x8003, "Md5"},    {0x8004, "Sha1"},
                            {0x800C, "Sha256"}, {0x800D, "Sha384"}, {0x800E, "Sha512"}};

// Rows are matched on the whole value, so a combination of flags has a name only if it has a row:
// 240 is 48 | 192 and is listed, while 3072 | 768 = 3840 is not.
constexpr Name kProtocols[] = {
    {ssl_protocols::kNone, "None"},
    {ssl_protocols::kSsl2, "SSL 2.0"},
    {ssl_protocols::kSsl3, "SSL 3.0"},
    {ssl_protocols::kTls10, "TLS 1.0"},
    {ssl_protocols::kDefault, "Default (SSL 3.0, TLS 1.0)"},
    {ssl_protocols::kTls11, "TLS 1.1"},
    {ssl_protocols::kTls12, "TLS 1.2"},
};

// N is deduced from the array, so a table can grow without a count to update. The first row with
// the id wins, so a duplicate id further down would never be reached.
template <size_t N>
const char* Find(const Name (&table)[N], int32_t id) {
  for (const auto& entry : table) {
    if (entry.id == id) return entry.text;
  }
  return nullptr;
}

// The one text conversion that cipher and hash names pass through.
std::string Upper(std::string text) {
  // The lambda takes unsigned char because std::toupper is undefined for negative values, which a
  // plain char above 0x7F can have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

std::string SessionSummaryFormatter::ProtocolName(int32_t protocol) {
  const char* name = Find(kProtocols, protocol);
  return name ? name : kFallbackText;
}

std::string SessionSummaryFormatter::AlgorithmName(int32_t algorithm) {
  if (const char* name = Find(kAlgorithms, algorithm)) return name;
  // The format must keep its "{0}": without it find returns npos and replace throws
  // std::out_of_range. The value 44551 gives "ALG_ID 44551".
  std::string text = kAlgorithmFallbackFormat;
  text.replace(text.find("{0}"), 3, std::to_string(algorithm));
  return text;
}

// 0x6610 is found as "Aes256" and becomes "AES256"; 12345 has no row and comes out as "12345",
// since upper-casing leaves digits alone.
std::string SessionSummaryFormatter::CipherName(int32_t cipher) {
  const char* name = Find(kCiphers, cipher);
  return Upper(name ? name : std::to_string(cipher));
}

// Hashes have a table of their own, so a cipher value passed here, such as 0x6610, comes out as
// its decimal text "26128".
std::string SessionSummaryFormatter::HashName(int32_t hash) {
  const char* name = Find(kHashes, hash);
  return Upper(name ? name : std::to_string(hash));
}

std::string SessionSummaryFormatter::Describe(const TlsStream* stream) {
  if (!stream) return kFallbackText;
  // This is the first read of the stream, so a stream that refuses it throws before any text is
  // put together.
  const bool hasCertificate = stream->RemoteCertificate().has_value();
  std::string line = AlgorithmName(stream->KeyExchangeAlgorithm());
  line += kSeparatorA;
  // Suites without an ALG_ID (ChaCha20-Poly1305) are named by the TLS layer rather than shown as none.
  const int32_t cipher = stream->CipherAlgorithm();
  // CipherText is consulted only for the value 0. If it is empty as well, CipherName(0) supplies
  // "NONE".
  const std::string cipherText = cipher == 0 ? stream->CipherText() : std::string();
  line += cipherText.empty() ? CipherName(cipher) : Upper(cipherText);
  line += kSeparatorA;
  line += HashName(stream->HashAlgorithm());
  line += kSeparatorB;
  line += ProtocolName(stream->SslProtocol());
  if (hasCertificate) {
    line += kCertificateLeadIn;
    // The certificate is fetched a second time, so it is checked again, and an absent one leaves
    // the subject empty.
    auto certificate = stream->RemoteCertificate();
    line += certificate ? certificate->SubjectText() : std::string();
  } else {
    line += kNoCertificateText;
  }
  return line;
}

}  // namespace tarvex::transport
