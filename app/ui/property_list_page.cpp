/*
 * Lists the named properties and carries out add, edit, delete and clear on them. The controller
 * holds the truth and the rows are only a snapshot, so a click turns its row into a name and the
 * later completion looks that name up in a fresh copy. Completions run after an edit page has gone
 * or a question is answered, and they hold this page weakly in case it has gone too.
 */
#include "app/ui/property_list_page.h"

#include <algorithm>

#include "app/ui/ui_texts.h"
#include "settings/settings_controller.h"

namespace tarvex::app {

PropertyListPage::PropertyListPage(Services services) : services_(std::move(services)) {}

PropertyMap PropertyListPage::Properties() const {
  return services_.controller->GetNamedTexts();
}

// The controller is updated first, so that the save callback finds the new pairs there. The rows
// are then rebuilt from the controller, not from the argument.
void PropertyListPage::Store(const PropertyMap& map) {
  services_.controller->SetNamedTexts(map);
  if (services_.save) services_.save();
  Refresh();
}

void PropertyListPage::OnAppearing() {
  Refresh();
}

void PropertyListPage::Refresh() {
  viewModel_.ReplaceAll(Properties());
}

// Needs this page to be owned by a shared_ptr; otherwise the weak reference is empty and the
// completion never runs. Subscribing comes before opening, so an early disappearance is not
// missed.
void PropertyListPage::Show(const std::shared_ptr<PropertyEditPage>& page,
                            void (PropertyListPage::*completion)(PropertyEditPage&)) {
  // The edit page lives until it has gone; the handler holds it only weakly so the two let go of each other.
  page->Disappeared.Subscribe([weak = weak_from_this(), editor = std::weak_ptr(page), completion] {
    const auto self = weak.lock();
    const auto shown = editor.lock();
    if (self && shown) (self.get()->*completion)(*shown);
  });
  if (services_.openEditor) services_.openEditor(page);
}

void PropertyListPage::OnAddClicked() {
  Show(std::make_shared<PropertyEditPage>(services_.editor, Properties()), &PropertyListPage::CompleteAdd);
}

void PropertyListPage::CompleteAdd(PropertyEditPage& page) {
  // A cancelled page arrives here too, since its disappearance raises the same event.
  if (!page.Saved() || !page.Name()) return;
  auto map = Properties();
  // A pair of the same name may have come meanwhile; names compare as the edit page compares them.
  if (PropertyEditPage::Holds(map, *page.Name())) return;
  map.emplace_back(*page.Name(), page.Value().value_or(""));
  Store(map);
}

void PropertyListPage::OnEditClicked(size_t row) {
  const auto& rows = viewModel_.Rows();
  if (row >= rows.size()) return;
  Show(std::make_shared<PropertyEditPage>(services_.editor, rows[row].Name, rows[row].Value),
       &PropertyListPage::CompleteEdit);
}

void PropertyListPage::CompleteEdit(PropertyEditPage& page) {
  if (!page.Saved() || !page.Name()) return;
  auto map = Properties();
  // Matches the exact name, unlike the duplicate test for an add: the name came from a row, so
  // "Room" does not update a pair now called "ROOM".
  const auto held =
      std::find_if(map.begin(), map.end(), [&](const auto& pair) { return pair.first == *page.Name(); });
  // Deleted while the edit page was open: nothing to change.
  if (held == map.end()) return;
  held->second = page.Value().value_or("");
  Store(map);
}

void PropertyListPage::OnDeleteClicked(size_t row) {
  const auto& rows = viewModel_.Rows();
  if (row >= rows.size()) return;
  services_.alert->Ask(
      UiTexts::Text(UiTexts::kDeletePropertyTitle), UiTexts::Text(UiTexts::kDeletePropertyMessage),
      UiTexts::Text(UiTexts::kDeleteAccept), UiTexts::Text(UiTexts::kDeleteCancel),
      [weak = weak_from_this(), name = rows[row].Name](bool accepted) {
        const auto self = weak.lock();
        if (!self || !accepted) return;
        auto map = self->Properties();
        const auto held =
            std::find_if(map.begin(), map.end(), [&](const auto& pair) { return pair.first == name; });
        if (held == map.end()) return;
        map.erase(held);
        self->Store(map);
      });
}

void PropertyListPage::OnClearClicked() {
  services_.alert->Ask(UiTexts::Text(UiTexts::kClearPropertiesTitle),
                       UiTexts::Text(UiTexts::kClearPropertiesMessage), UiTexts::Text(UiTexts::kDeleteAccept),
                       UiTexts::Text(UiTexts::kDeleteCancel), [weak = weak_from_this()](bool accepted) {
                         const auto self = weak.lock();
                         if (!self || !accepted) return;
                         // Runs even when there are no pairs left, so an accepted clear always
                         // reaches the save step.
                         self->Store({});
                       });
}

}  // namespace tarvex::app
