/*
 * Supplies the pages' texts from constant tables, one per language, each pairing a key with its
 * string. The tables are gathered in a culture list, and one shared LocalizedTexts built over that
 * list answers the lookups. Changing the culture therefore affects every caller in the process.
 */
#include "app/ui/ui_texts.h"

#include <span>

#include "foundation/errors/localized_texts.h"

namespace tarvex::app {
namespace {

using foundation::CatalogueCulture;
using foundation::CatalogueText;

// The fallback language. Entries carry their key, and strings are UTF-8. Prefixes keep their
// trailing space because a value is appended directly.
constexpr CatalogueText kEnglish[] = {
    {UiTexts::kTitle, "Share screen"},
    {UiTexts::kStoreCaption, "Version"},
    {UiTexts::kHostCaption, "Host"},
    {UiTexts::kIdle, "Not sharing"},
    {UiTexts::kStarting, "Starting..."},
    {UiTexts::kViewer, "A viewer is watching your screen"},
    {UiTexts::kWaiting, "Waiting for a viewer"},
    {UiTexts::kStopping, "Stopping..."},
    {UiTexts::kErrorPrefix, "Error: "},
    {UiTexts::kErrorHeading, "Sharing failed"},
    {UiTexts::kInitialCaption, "Share"},
    {UiTexts::kStartCaption, "Start sharing"},
    {UiTexts::kStopCaption, "Stop sharing"},
    {UiTexts::kNoHost, "No host selected"},
    {UiTexts::kRequestPending, "Processing the start request..."},
    {UiTexts::kNotice, "Start sharing from the system's screen recording control"},
    {UiTexts::kConfirmTitle, "Share your screen?"},
    {UiTexts::kConfirmMessage, "Everything on your screen will be shown to {0} ({1})."},
    {UiTexts::kConfirmAccept, "Share"},
    {UiTexts::kConfirmCancel, "Cancel"},
};

// Placeholders such as {0} and {1} must keep the same meaning as in the English entry, though a
// translation may move them within the sentence.
constexpr CatalogueText kGerman[] = {
    {UiTexts::kTitle, "Bildschirm teilen"},
    {UiTexts::kStoreCaption, "Version"},
    {UiTexts::kHostCaption, "Host"},
    {UiTexts::kIdle, "Keine Freigabe"},
    {UiTexts::kStarting, "Wird gestartet..."},
    {UiTexts::kViewer, "Ein Betrachter sieht Ihren Bildschirm"},
    {UiTexts::kWaiting, "Warten auf einen Betrachter"},
    {UiTexts::kStopping, "Wird beendet..."},
    {UiTexts::kErrorPrefix, "Fehler: "},
    {UiTexts::kErrorHeading, "Freigabe fehlgeschlagen"},
    {UiTexts::kInitialCaption, "Teilen"},
    {UiTexts::kStartCaption, "Freigabe starten"},
    {UiTexts::kStopCaption, "Freigabe beenden"},
    {UiTexts::kNoHost, "Kein Host ausgewählt"},
    {UiTexts::kRequestPending, "Startanfrage wird verarbeitet..."},
    {UiTexts::kNotice, "Starten Sie die Freigabe über die Bildschirmaufnahme des Systems"},
    {UiTexts::kConfirmTitle, "Bildschirm teilen?"},
    {UiTexts::kConfirmMessage, "Alles auf Ihrem Bildschirm wird {0} ({1}) gezeigt."},
    {UiTexts::kConfirmAccept, "Teilen"},
    {UiTexts::kConfirmCancel, "Abbrechen"},
};

constexpr CatalogueCulture kCultures[] = {
    {"en", kEnglish},
    {"de", kGerman},
};

// Built on the first call; C++ makes that initialization happen once even when several threads
// arrive together.
foundation::LocalizedTexts& Texts() {
  static foundation::LocalizedTexts texts{kCultures};
  return texts;
}

}  // namespace

// Returns an own copy, with placeholders such as {0} still unfilled; the caller puts in the
// values.
std::string UiTexts::Text(Key key) { return std::string(Texts().Named(key)); }

void UiTexts::SetCulture(std::optional<std::string> culture) { Texts().SetCulture(std::move(culture)); }

}  // namespace tarvex::app
