#pragma once

#include <cstdint>

namespace tarvex::foundation {

// Failure causes of the form 0xC004C0xx, carried as result codes with connection and server failures and used
// to choose retry delays. Every cause is negative, so it is a failure. All cause constants of the system live
// here so that both ends of every exchange name them the same way.
class CauseCode {
 public:
  // No transport or scheme exists for the endpoint's kind.
  static constexpr int32_t kEndpointKindUnsupported = static_cast<int32_t>(0xC004C000u);
  // Network down or unreachable, host down or unreachable, connect timed out, system not ready.
  static constexpr int32_t kNetworkUnreachable = static_cast<int32_t>(0xC004C001u);
  // The peer's protocol version is outside the supported range.
  static constexpr int32_t kPeerVersionRefused = static_cast<int32_t>(0xC004C002u);
  // The incoming stream ended, or the session was rejected.
  static constexpr int32_t kStreamEnded = static_cast<int32_t>(0xC004C005u);
  // A connection attempt was stopped, restarted or got no outcome in time.
  static constexpr int32_t kAttemptStopped = static_cast<int32_t>(0xC004C006u);
  // The peer refused the connection, or the session-security check failed.
  static constexpr int32_t kPeerRefused = static_cast<int32_t>(0xC004C009u);
  // The login was refused; also the failure of a channel that closed without success.
  static constexpr int32_t kLoginRefused = static_cast<int32_t>(0xC004C00Au);
  // A session request was refused by the host.
  static constexpr int32_t kSessionRequestRefused = static_cast<int32_t>(0xC004C012u);
  // The requested session kind is unknown or not enabled.
  static constexpr int32_t kSessionKindDisabled = static_cast<int32_t>(0xC004C015u);
  // Malformed channel data: a bad block list, block, property list or message code.
  static constexpr int32_t kMalformedChannelData = static_cast<int32_t>(0xC004C01Au);
  // The server denied access.
  static constexpr int32_t kAccessDenied = static_cast<int32_t>(0xC004C01Cu);
  // A remote session ended at the end of its connection.
  static constexpr int32_t kRemoteSessionEnded = static_cast<int32_t>(0xC004C01Fu);
  // Certificate causes of the TLS certificate policy.
  static constexpr int32_t kCertificateNotAvailable = static_cast<int32_t>(0xC004C02Du);
  static constexpr int32_t kCertificateNameMismatch = static_cast<int32_t>(0xC004C02Eu);
  static constexpr int32_t kCertificateChainInvalid = static_cast<int32_t>(0xC004C02Fu);
  static constexpr int32_t kCertificateRejected = static_cast<int32_t>(0xC004C030u);
  // The connection of a host session was lost.
  static constexpr int32_t kConnectionLost = static_cast<int32_t>(0xC004C04Cu);
  // Socket causes (see the transports' socket-error mapping).
  static constexpr int32_t kConnectionRefused = static_cast<int32_t>(0xC004C04Du);
  static constexpr int32_t kAddressInUse = static_cast<int32_t>(0xC004C04Eu);
  static constexpr int32_t kHostNotFound = static_cast<int32_t>(0xC004C050u);
  // A message session was closed without a failure of its own.
  static constexpr int32_t kMessageSessionClosed = static_cast<int32_t>(0xC004C053u);
  // Data chunks arrived while the protocol session had no current channel.
  static constexpr int32_t kNoCurrentChannel = static_cast<int32_t>(0xC004C05Cu);
  // Every WebSocket protocol failure.
  static constexpr int32_t kWebSocketProtocolError = static_cast<int32_t>(0xC004C060u);
  // The peer offers only a login method that the account cannot use.
  static constexpr int32_t kLoginMethodUnsupported = static_cast<int32_t>(0xC004C066u);
  // The two recognised refusal statuses of the WebSocket upgrade.
  static constexpr int32_t kUpgradeStatusA = static_cast<int32_t>(0xC004C06Au);
  static constexpr int32_t kUpgradeStatusB = static_cast<int32_t>(0xC004C06Bu);
  // The peer's name is one that this side refuses.
  static constexpr int32_t kRefusedName = static_cast<int32_t>(0xC004C06Eu);
  // The channel's version step refused the connection.
  static constexpr int32_t kVersionStepRefused = static_cast<int32_t>(0xC004C070u);
  // An HTTP gateway asked for credentials (status 407).
  static constexpr int32_t kGatewayAuthenticationRequired = static_cast<int32_t>(0xC004C071u);
  // An HTTP gateway refused the request or could not reach the server (502 and every other refusal).
  static constexpr int32_t kGatewayRefused = static_cast<int32_t>(0xC004C072u);
  // An HTTP gateway answered with something that is not a readable HTTP response.
  static constexpr int32_t kGatewayAnswerMalformed = static_cast<int32_t>(0xC004C073u);

  // Causes that a peer may report and that only the retry-delay and connection-test tables single out. Their
  // meaning is the peer's, so they carry no catalogue text and are named by value.
  static constexpr int32_t kCauseC004C018 = static_cast<int32_t>(0xC004C018u);
  static constexpr int32_t kCauseC004C024 = static_cast<int32_t>(0xC004C024u);
  static constexpr int32_t kCauseC004C042 = static_cast<int32_t>(0xC004C042u);
  static constexpr int32_t kCauseC004C047 = static_cast<int32_t>(0xC004C047u);
  static constexpr int32_t kCauseC004C048 = static_cast<int32_t>(0xC004C048u);
  static constexpr int32_t kCauseC004C055 = static_cast<int32_t>(0xC004C055u);
  static constexpr int32_t kCauseC004C056 = static_cast<int32_t>(0xC004C056u);
  static constexpr int32_t kCauseC004C05E = static_cast<int32_t>(0xC004C05Eu);
  static constexpr int32_t kCauseC004C065 = static_cast<int32_t>(0xC004C065u);
};

}  // namespace tarvex::foundation
