// The compiled-in texts of ComResources, one table per culture; the first is the neutral culture.
// Keys: a code's own value for the message of a result, status or cause code; the cited number otherwise.

#include <array>
#include <span>

#include "foundation/errors/cause_code.h"
#include "foundation/errors/com_resources.h"
#include "foundation/errors/message_catalogue.h"
#include "foundation/errors/result_code.h"

namespace tarvex::foundation {
namespace {

// Reinterprets an unsigned 32-bit code as the signed key type that CatalogueText uses. The codes
// passed to it here have their top bit set, so they exceed the largest int32_t, and writing them
// directly inside the braces of a table row would be a narrowing conversion that does not compile.
// Being constexpr, it lets the tables stay compile-time constants. A lookup has to use the same
// signed value: a caller holding the code as an int32_t with the same bits finds the row without
// further conversion.
constexpr int32_t Code(uint32_t value) {
  // The cast keeps the bit pattern and changes only how it is read, wrapping modulo 2^32. For
  // example 0x8A0C1019 is 2316046361 unsigned, and subtracting 4294967296 gives the key
  // -1978920935. Negative keys are therefore normal in these tables, and sorting by key puts such
  // codes before the positive ones.
  return static_cast<int32_t>(value);
}

// The fallback table: a key absent here has no text for a culture that lacks its own row for it,
// so a new key belongs here first. Cited numbers, result codes, status codes and cause codes share
// one 32-bit key space, and MessageCatalogue throws when a table repeats a key. Constants from
// different groups must therefore differ in value, including the two named kAccessDenied, which
// carry different texts. The order of rows does not affect lookup. Texts are stored verbatim, so a
// {0} is still in place when a lookup returns it, for the caller to have filled with its argument.
constexpr CatalogueText kEnglish[] = {
    // Texts cited by number.
    {ComResources::kExceptionCreated, "An exception was created without a message. Trace: {0}"},
    {ComResources::kConnectionNotCreatedTrace,
     "No connection object could be created for a request of kind {0}."},
    {ComResources::kConnectionNotCreated, "No connection could be created for the session request."},

    // Standard result codes.
    {ResultCode::kNotImplemented, "The operation is not implemented."},
    {ResultCode::kFailure, "The operation failed."},
    {ResultCode::kAccessDenied, "Access is denied."},
    {ResultCode::kInvalidArgument, "An argument is not valid."},

    // Status codes.
    {Code(0x8A0C1019), "The new connection did not confirm within the time limit."},
    {Code(0x8A0D0300), "No endpoint is known for the connection."},
    {Code(0x8A0D0302), "The session was closed at the peer's request."},
    {Code(0x8A0D0304), "The session was closed by the host."},
    {Code(0x8A0D0308), "No matching session is attached."},
    {Code(0x8A0F0101), "No row provider is registered under that name."},
    {Code(0x8A0F0102), "The profile or key names no entry."},
    {Code(0x8A0F0103), "No schema is registered under that path."},
    {Code(0x8A0F010C), "No reply arrived within the wait time."},
    {Code(0x8A0F0204), "The request is not a row-service request."},
    {Code(0x8A0F0205), "The request lacks a required item."},
    {Code(0x8A0F020A), "The message session is not open."},
    {Code(0x8A0F020C), "The call was aborted because the session was re-established."},
    {Code(0x8A0F0210), "The row request received a reply of an unexpected kind."},
    {Code(0x8A0F0211), "The call received a reply of an unexpected kind."},
    {Code(0x8A0F0212), "The row request was aborted because the session was re-established."},

    // Cause codes.
    {CauseCode::kEndpointKindUnsupported, "No transport is available for the endpoint's connection kind."},
    {CauseCode::kNetworkUnreachable, "The network or the host cannot be reached."},
    {CauseCode::kPeerVersionRefused, "The peer's protocol version is not supported."},
    {CauseCode::kStreamEnded, "The connection's data stream has ended."},
    {CauseCode::kAttemptStopped, "The connection attempt was stopped or did not finish in time."},
    {CauseCode::kPeerRefused, "The connection was refused by the peer or failed the security check."},
    {CauseCode::kLoginRefused, "The login was refused."},
    {CauseCode::kSessionRequestRefused, "The session request was refused."},
    {CauseCode::kSessionKindDisabled, "The requested session kind is not enabled."},
    {CauseCode::kMalformedChannelData, "The peer sent malformed channel data."},
    {CauseCode::kAccessDenied, "The server denied access."},
    {CauseCode::kRemoteSessionEnded, "The remote session has ended."},
    {CauseCode::kCertificateNotAvailable, "The server presented no certificate."},
    {CauseCode::kCertificateNameMismatch, "The server certificate does not match the host name."},
    {CauseCode::kCertificateChainInvalid, "The server certificate's chain is not trusted."},
    {CauseCode::kCertificateRejected, "The server certificate was rejected."},
    {CauseCode::kConnectionLost, "The connection was lost."},
    {CauseCode::kConnectionRefused, "The connection was refused."},
    {CauseCode::kAddressInUse, "The address is already in use."},
    {CauseCode::kHostNotFound, "The host name could not be resolved."},
    {CauseCode::kMessageSessionClosed, "The message session was closed."},
    {CauseCode::kNoCurrentChannel, "Data arrived while no channel was open."},
    {CauseCode::kWebSocketProtocolError, "The WebSocket protocol was violated."},
    {CauseCode::kLoginMethodUnsupported, "The peer offers only a login method that this account cannot use."},
    {CauseCode::kUpgradeStatusA, "The server refused the WebSocket upgrade: access is not allowed."},
    {CauseCode::kUpgradeStatusB, "The server refused the WebSocket upgrade: the endpoint was not found."},
    {CauseCode::kRefusedName, "The connection was refused for the peer's name."},
    {CauseCode::kVersionStepRefused, "The connection options refused the peer's version."},
    {CauseCode::kGatewayAuthenticationRequired, "The HTTP gateway requires authentication."},
    {CauseCode::kGatewayRefused, "The HTTP gateway refused the connection to the server."},
    {CauseCode::kGatewayAnswerMalformed, "The HTTP gateway sent a malformed answer."},
};

// Covers the same keys as the English table, group by group. A row dropped here would raise no
// error: a German lookup would miss the key, reach the neutral table and show the English sentence
// in the middle of German output. A placeholder such as {0} must appear in both languages, since
// the caller passes the same arguments whichever text it gets; its position in the sentence may
// differ, as in the second row. The umlauts sit in ordinary char literals, so their bytes depend
// on the compiler's execution character set, and length() counts bytes, not letters.
constexpr CatalogueText kGerman[] = {
    {ComResources::kExceptionCreated, "Eine Ausnahme ohne Meldung wurde erzeugt. Ablauf: {0}"},
    {ComResources::kConnectionNotCreatedTrace,
     "Für eine Anforderung der Art {0} konnte kein Verbindungsobjekt erstellt werden."},
    {ComResources::kConnectionNotCreated,
     "Für die Sitzungsanforderung konnte keine Verbindung erstellt werden."},

    {ResultCode::kNotImplemented, "Der Vorgang ist nicht implementiert."},
    {ResultCode::kFailure, "Der Vorgang ist fehlgeschlagen."},
    {ResultCode::kAccessDenied, "Zugriff verweigert."},
    {ResultCode::kInvalidArgument, "Ein Argument ist ungültig."},

    {Code(0x8A0C1019), "Die neue Verbindung wurde nicht innerhalb der Frist bestätigt."},
    {Code(0x8A0D0300), "Für die Verbindung ist kein Endpunkt bekannt."},
    {Code(0x8A0D0302), "Die Sitzung wurde auf Wunsch der Gegenstelle geschlossen."},
    {Code(0x8A0D0304), "Die Sitzung wurde vom Host geschlossen."},
    {Code(0x8A0D0308), "Es ist keine passende Sitzung verbunden."},
    {Code(0x8A0F0101), "Unter diesem Namen ist kein Zeilenanbieter registriert."},
    {Code(0x8A0F0102), "Das Profil oder der Schlüssel bezeichnet keinen Eintrag."},
    {Code(0x8A0F0103), "Unter diesem Pfad ist kein Schema registriert."},
    {Code(0x8A0F010C), "Innerhalb der Wartezeit kam keine Antwort."},
    {Code(0x8A0F0204), "Die Anforderung ist keine Anforderung des Zeilendienstes."},
    {Code(0x8A0F0205), "Der Anforderung fehlt ein erforderliches Element."},
    {Code(0x8A0F020A), "Die Nachrichtensitzung ist nicht geöffnet."},
    {Code(0x8A0F020C), "Der Aufruf wurde abgebrochen, weil die Sitzung neu aufgebaut wurde."},
    {Code(0x8A0F0210), "Die Zeilenanforderung erhielt eine Antwort unerwarteter Art."},
    {Code(0x8A0F0211), "Der Aufruf erhielt eine Antwort unerwarteter Art."},
    {Code(0x8A0F0212), "Die Zeilenanforderung wurde abgebrochen, weil die Sitzung neu aufgebaut wurde."},

    {CauseCode::kEndpointKindUnsupported,
     "Für die Verbindungsart des Endpunkts ist kein Transport verfügbar."},
    {CauseCode::kNetworkUnreachable, "Das Netzwerk oder der Host ist nicht erreichbar."},
    {CauseCode::kPeerVersionRefused, "Die Protokollversion der Gegenstelle wird nicht unterstützt."},
    {CauseCode::kStreamEnded, "Der Datenstrom der Verbindung ist beendet."},
    {CauseCode::kAttemptStopped, "Der Verbindungsversuch wurde angehalten oder nicht rechtzeitig beendet."},
    {CauseCode::kPeerRefused,
     "Die Verbindung wurde von der Gegenstelle abgelehnt oder hat die Sicherheitsprüfung nicht bestanden."},
    {CauseCode::kLoginRefused, "Die Anmeldung wurde abgelehnt."},
    {CauseCode::kSessionRequestRefused, "Die Sitzungsanforderung wurde abgelehnt."},
    {CauseCode::kSessionKindDisabled, "Die angeforderte Sitzungsart ist nicht aktiviert."},
    {CauseCode::kMalformedChannelData, "Die Gegenstelle hat fehlerhafte Kanaldaten gesendet."},
    {CauseCode::kAccessDenied, "Der Server hat den Zugriff verweigert."},
    {CauseCode::kRemoteSessionEnded, "Die Remotesitzung ist beendet."},
    {CauseCode::kCertificateNotAvailable, "Der Server hat kein Zertifikat vorgelegt."},
    {CauseCode::kCertificateNameMismatch, "Das Serverzertifikat passt nicht zum Hostnamen."},
    {CauseCode::kCertificateChainInvalid, "Der Zertifikatskette des Servers wird nicht vertraut."},
    {CauseCode::kCertificateRejected, "Das Serverzertifikat wurde abgelehnt."},
    {CauseCode::kConnectionLost, "Die Verbindung ist verloren gegangen."},
    {CauseCode::kConnectionRefused, "Die Verbindung wurde abgelehnt."},
    {CauseCode::kAddressInUse, "Die Adresse wird bereits verwendet."},
    {CauseCode::kHostNotFound, "Der Hostname konnte nicht aufgelöst werden."},
    {CauseCode::kMessageSessionClosed, "Die Nachrichtensitzung wurde geschlossen."},
    {CauseCode::kNoCurrentChannel, "Es kamen Daten an, während kein Kanal geöffnet war."},
    {CauseCode::kWebSocketProtocolError, "Das WebSocket-Protokoll wurde verletzt."},
    {CauseCode::kLoginMethodUnsupported,
     "Die Gegenstelle bietet nur eine Anmeldeart an, die dieses Konto nicht verwenden kann."},
    {CauseCode::kUpgradeStatusA, "Der Server hat das WebSocket-Upgrade abgelehnt: Zugriff nicht erlaubt."},
    {CauseCode::kUpgradeStatusB, "Der Server hat das WebSocket-Upgrade abgelehnt: Endpunkt nicht gefunden."},
    {CauseCode::kRefusedName, "Die Verbindung wurde für den Namen der Gegenstelle abgelehnt."},
    {CauseCode::kVersionStepRefused, "Die Verbindungsoptionen haben die Version der Gegenstelle abgelehnt."},
    {CauseCode::kGatewayAuthenticationRequired, "Das HTTP-Gateway verlangt eine Authentifizierung."},
    {CauseCode::kGatewayRefused, "Das HTTP-Gateway hat die Verbindung zum Server abgelehnt."},
    {CauseCode::kGatewayAnswerMalformed, "Das HTTP-Gateway hat eine fehlerhafte Antwort gesendet."},
};

// Order matters only for the first entry, because MessageCatalogue takes its front table as the
// final fallback; moving "de" to the front would turn German into the text shown for unlisted
// cultures. A lookup of 0x8A0D0300 for "de-DE" normalizes the name to "de-de", finds no such
// table, cuts it to "de" and returns the German row, while "fr" ends at English. A regional table
// such as "de-AT" needs only the rows that differ from "de". Two names that are equal after
// normalization, such as "de" and "DE", make the catalogue's constructor throw.
constexpr CatalogueCulture kCultures[] = {
    {"en", kEnglish},
    {"de", kGerman},
};

}  // namespace

// Hands out a view, not a copy. The culture array, the text tables and the string literals all
// have static storage duration, so the span and every string_view reached through it stay valid
// for the whole run. They are also constant-initialized, so a static object in another source file
// can call this during its own construction without depending on initialization order.
std::span<const CatalogueCulture> ComResourcesCultures() {
  // The span takes its length from the array type, here two, so an added culture needs no change
  // in this function.
  return kCultures;
}

}  // namespace tarvex::foundation
