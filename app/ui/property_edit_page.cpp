/*
 * Runs a form whose typed text stays in the view and moves into the result fields only once a save
 * has passed its checks, so a refused save leaves the earlier result untouched. Save and cancel
 * share one closing step, whose flag blocks later clicks. The disappearance event has a flag of
 * its own and does not depend on that step, so leaving the screen another way still raises it.
 */
#include "app/ui/property_edit_page.h"

#include "app/ui/ui_texts.h"

namespace tarvex::app {
namespace {

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Ordinal comparison ignoring case. Names that pass IsValidName are ASCII, so folding ASCII letters is the
// whole of it; other bytes compare as they are.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

PropertyEditPage::PropertyEditPage(Services services, PropertyMap existing)
    : services_(std::move(services)), isNew_(true), existing_(std::move(existing)) {}

// The result fields hold the original pair from the start, so in this mode a present name or value
// does not prove a save; only Saved does.
PropertyEditPage::PropertyEditPage(Services services, std::string name, std::string value)
    : services_(std::move(services)), isNew_(false), name_(std::move(name)), value_(std::move(value)) {
  view_.NameText = *name_;
  view_.ValueText = *value_;
  view_.NameReadOnly = true;
}

// Counts lead bytes without validating the text. For C3 A9, C3 adds 1 and A9 is skipped; F0 9F 98
// 80 adds 2.
size_t PropertyEditPage::Utf16Length(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

bool PropertyEditPage::IsValidName(std::string_view name) {
  if (EqualsIgnoringCase(name, ReservedPropertyName)) return false;
  for (const char c : name) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

bool PropertyEditPage::Holds(const PropertyMap& map, std::string_view name) {
  for (const auto& [held, value] : map) {
    if (EqualsIgnoringCase(held, name)) return true;
  }
  return false;
}

bool PropertyEditPage::NameExists(std::string_view name) const {
  return existing_ && Holds(*existing_, name);
}

void PropertyEditPage::SetNameText(std::string text) {
  if (isNew_) view_.NameText = std::move(text);
}

void PropertyEditPage::SetValueText(std::string text) {
  view_.ValueText = std::move(text);
}

void PropertyEditPage::Refuse(std::string message) {
  services_.alert->Ask(UiTexts::Text(UiTexts::kErrorTitle), message, UiTexts::Text(UiTexts::kDismiss), "",
                       [](bool) {});
}

void PropertyEditPage::OnSaveClicked() {
  // A second click while the page closes would pop the page below it.
  if (closing_) return;
  // Edit mode skips the name rules, so a pair whose name they would refuse can still get a new
  // value.
  if (isNew_) {
    const std::string& name = view_.NameText;
    const size_t length = Utf16Length(name);
    if (length == 0 || length > kMaxNameLength)
      return Refuse(UiTexts::Text(UiTexts::kPropertyNameLengthMessage));
    // Each refusal names the rule the name breaks.
    if (EqualsIgnoringCase(name, ReservedPropertyName)) return Refuse(UiTexts::Text(UiTexts::kPropertyNameReservedMessage));
    // The reserved name has been refused above, so only a bad character can fail here.
    if (!IsValidName(name)) return Refuse(UiTexts::Text(UiTexts::kPropertyNameCharactersMessage));
    if (NameExists(name)) return Refuse(UiTexts::Text(UiTexts::kPropertyDuplicateMessage));
  }
  if (Utf16Length(view_.ValueText) > kMaxValueLength) {
    return Refuse(UiTexts::Text(UiTexts::kPropertyValueLengthMessage));
  }
  if (isNew_) name_ = view_.NameText;
  value_ = view_.ValueText;
  // The result is complete before Close, because popping may lead to the disappearance event,
  // whose listeners read it.
  saved_ = true;
  Close();
}

void PropertyEditPage::OnCancelClicked() {
  if (closing_) return;
  Close();
}

void PropertyEditPage::Close() {
  // Set before the pop, so a click arriving during it is already ignored.
  closing_ = true;
  if (services_.navigation) services_.navigation->Pop();
}

void PropertyEditPage::OnDisappearing() {
  if (disappeared_) return;
  disappeared_ = true;
  Disappeared.Raise();
}

}  // namespace tarvex::app
