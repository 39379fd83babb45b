#pragma once

#include <cstdint>
#include <string>

namespace tarvex::transport {

class TlsStream;

// Turns the negotiated parameters of an authenticated TLS stream into one line:
//   <key exchange>, <cipher>, <hash> / <protocol> / certificate: <peer subject>
// or, without a peer certificate, the line ends with the closing text instead. Stateless.
class SessionSummaryFormatter {
 public:
  static constexpr const char* kFallbackText = "(unknown)";
  static constexpr const char* kSeparatorA = ", ";
  static constexpr const char* kSeparatorB = " / ";
  static constexpr const char* kCertificateLeadIn = " / certificate: ";
  static constexpr const char* kNoCertificateText = " / no certificate";
  static constexpr const char* kAlgorithmFallbackFormat = "ALG_ID {0}";

  // The fallback text for no stream. A stream whose handshake has not completed, or failed, makes the
  // first read throw (InvalidOperationException or the handshake's failure); no partial line is returned.
  static std::string Describe(const TlsStream* stream);
  // The name of a protocol-version flag set; the fallback text for any value outside the table.
  static std::string ProtocolName(int32_t protocol);
  // The ALG_ID name of an algorithm identifier; other values give the fallback format with the value.
  static std::string AlgorithmName(int32_t algorithm);
  // The upper-case names of the cipher and hash values (their own enumeration names), or the decimal value.
  static std::string CipherName(int32_t cipher);
  static std::string HashName(int32_t hash);
};

}  // namespace tarvex::transport
