// The compiled-in texts of NetClientStrings, one table per culture; the first is the neutral culture.
// Texts 22 to 37 are the messages of the protocol result codes named in each line.

#include <span>

#include "foundation/errors/message_catalogue.h"

namespace tarvex::netclient {
namespace {

using foundation::CatalogueCulture;
using foundation::CatalogueText;

// The neutral table is the last fallback, so a number from 2 to 37 missing here would leave its
// getter without a text in cultures that lack it too. Placeholders are part of the contract with
// the code that fills them: in text 11, {0:X8} prints the code as eight hex digits, so 400 appears
// as 0x00000190. Text 8 ends in a blank because another text follows it. Texts 22 to 37 are not in
// code order (22 is for 400, 24 for 200), so the pairing in ResultCodeTable has to be kept in step
// with them.
constexpr CatalogueText kEnglish[] = {
    {2, "The server refused access to the connection."},
    {3, "The role '{0}' is not registered on this side."},
    {4, "The peer sent malformed content."},
    {5, "The peer sent malformed content: {0}"},
    {6, "The connection closed before it was established."},
    {7, "The connection is not open."},
    {8, "The connection failed: "},
    {9, "The record reader is in an unknown state."},
    {10, "A protocol error occurred."},
    {11, "Protocol error 0x{0:X8}: {1}"},
    {12, "No listening transport is registered for this transport kind."},
    {13, "The operation failed; see the inner error."},
    {14, "A connection transport is already registered for this transport kind."},
    {15, "The operation was stopped."},
    {16, "A listening transport is already registered for this transport kind."},
    {17, "The endpoint's transport kind is not supported."},
    {18, "The peer refused the request. {0}"},
    {19, "The request is not supported. {0}"},
    {20, "The request timed out. {0}"},
    {21, "The transport is closed."},
    {22, "The peer reported protocol result 400."},
    {23, "The peer reported protocol result 999."},
    {24, "The peer reported protocol result 200."},
    {25, "The peer reported protocol result 9200."},
    {26, "The peer reported protocol result 3999."},
    {27, "The peer reported protocol result 3000."},
    {28, "The peer reported protocol result 800."},
    {29, "The peer reported protocol result 1400."},
    {30, "The peer reported protocol result 1999."},
    {31, "The peer reported protocol result 1200."},
    {32, "The peer reported protocol result 1800."},
    {33, "The peer reported protocol result 2200."},
    {34, "The peer reported protocol result 1000."},
    {35, "The peer reported protocol result 1080."},
    {36, "The peer reported protocol result 1040."},
    {37, "The peer reported success (protocol result 0)."},
};

// Must carry the same numbers and the same placeholders as the English table, including the :X8 in
// text 11, because the tests compare both in each culture. The blank at the end of text 8 matters
// here too. Texts 4 and 22 are quoted word for word in tests, so rewording them means changing
// those as well. The umlauts sit in ordinary narrow literals, so their bytes depend on the
// character set the compiler is told to use.
constexpr CatalogueText kGerman[] = {
    {2, "Der Server hat den Zugriff auf die Verbindung verweigert."},
    {3, "Die Rolle '{0}' ist auf dieser Seite nicht registriert."},
    {4, "Die Gegenstelle hat fehlerhafte Inhalte gesendet."},
    {5, "Die Gegenstelle hat fehlerhafte Inhalte gesendet: {0}"},
    {6, "Die Verbindung wurde geschlossen, bevor sie hergestellt war."},
    {7, "Die Verbindung ist nicht geöffnet."},
    {8, "Die Verbindung ist fehlgeschlagen: "},
    {9, "Der Datensatzleser ist in einem unbekannten Zustand."},
    {10, "Ein Protokollfehler ist aufgetreten."},
    {11, "Protokollfehler 0x{0:X8}: {1}"},
    {12, "Für diese Transportart ist kein lauschender Transport registriert."},
    {13, "Der Vorgang ist fehlgeschlagen; siehe den inneren Fehler."},
    {14, "Für diese Transportart ist bereits ein Verbindungstransport registriert."},
    {15, "Der Vorgang wurde angehalten."},
    {16, "Für diese Transportart ist bereits ein lauschender Transport registriert."},
    {17, "Die Transportart des Endpunkts wird nicht unterstützt."},
    {18, "Die Gegenstelle hat die Anforderung abgelehnt. {0}"},
    {19, "Die Anforderung wird nicht unterstützt. {0}"},
    {20, "Die Anforderung hat das Zeitlimit überschritten. {0}"},
    {21, "Der Transport ist geschlossen."},
    {22, "Die Gegenstelle meldete das Protokollergebnis 400."},
    {23, "Die Gegenstelle meldete das Protokollergebnis 999."},
    {24, "Die Gegenstelle meldete das Protokollergebnis 200."},
    {25, "Die Gegenstelle meldete das Protokollergebnis 9200."},
    {26, "Die Gegenstelle meldete das Protokollergebnis 3999."},
    {27, "Die Gegenstelle meldete das Protokollergebnis 3000."},
    {28, "Die Gegenstelle meldete das Protokollergebnis 800."},
    {29, "Die Gegenstelle meldete das Protokollergebnis 1400."},
    {30, "Die Gegenstelle meldete das Protokollergebnis 1999."},
    {31, "Die Gegenstelle meldete das Protokollergebnis 1200."},
    {32, "Die Gegenstelle meldete das Protokollergebnis 1800."},
    {33, "Die Gegenstelle meldete das Protokollergebnis 2200."},
    {34, "Die Gegenstelle meldete das Protokollergebnis 1000."},
    {35, "Die Gegenstelle meldete das Protokollergebnis 1080."},
    {36, "Die Gegenstelle meldete das Protokollergebnis 1040."},
    {37, "Die Gegenstelle meldete Erfolg (Protokollergebnis 0)."},
};

// The order carries meaning: moving "de" to the front would make German the answer for a culture
// such as "fr" that has no table. A regional name needs no row of its own while its parent has
// one, as "de-CH" finds "de". A new language needs a complete table above and a row here after the
// first.
constexpr CatalogueCulture kCultures[] = {
    {"en", kEnglish},
    {"de", kGerman},
};

}  // namespace

// Stands outside the unnamed namespace because net_client_strings.cpp declares it by hand and
// links to it; a change to the signature must be made in both places. The span covers the two rows
// of a constexpr array with static storage, so it stays valid after the return.
std::span<const foundation::CatalogueCulture> NetClientStringsCultures() {
  return kCultures;
}

}  // namespace tarvex::netclient
