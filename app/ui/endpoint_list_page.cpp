/*
 * Carries out the actions of the endpoint list on the controller's entries, then saves the
 * document and rebuilds the rows from a new snapshot. Adding and editing are left to the editor,
 * and deleting waits for an answer. Those callbacks hold the page weakly, so one that arrives
 * after the page is gone does nothing.
 */
#include "app/ui/endpoint_list_page.h"

#include "app/ui/ui_texts.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"

namespace tarvex::app {

EndpointListPage::EndpointListPage(Services services) : services_(std::move(services)) {}

void EndpointListPage::OnAppearing() { Refresh(); }

void EndpointListPage::Refresh() { viewModel_.ReplaceAll(services_.controller->HostEntries()->Snapshot()); }

std::shared_ptr<settings::HostSettings> EndpointListPage::EntryOf(size_t row) const {
  const auto& rows = viewModel_.Rows();
  return row < rows.size() ? rows[row].Endpoint() : nullptr;
}

void EndpointListPage::OnItemTapped(size_t row) {
  const auto tapped = EntryOf(row);
  if (!tapped) return;
  // Each Order change re-sorts the list, so the renumbering walks a snapshot taken before it.
  const auto entries = services_.controller->HostEntries()->Snapshot();
  // For entries a, b, c and a tap on c, both a and c have Order 0 for a moment; the loop then
  // gives a 1 and b 2.
  tapped->SetOrder(0);
  int32_t counter = 1;
  for (const auto& entry : entries) {
    if (entry != tapped) entry->SetOrder(counter++);
  }
  if (services_.save) services_.save();
  Refresh();
}

void EndpointListPage::OnAddClicked() {
  if (!services_.openEditor) return;
  services_.openEditor(nullptr, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->OnEditorDisappearing();
  });
}

void EndpointListPage::OnEditClicked(size_t row) {
  const auto entry = EntryOf(row);
  if (!entry || !services_.openEditor) return;
  // With platformHolds set, an edit saves twice: here and when the editor has gone.
  if (services_.platformHolds && services_.save) services_.save();
  services_.openEditor(entry, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->OnEditorDisappearing();
  });
}

void EndpointListPage::OnEditorDisappearing() {
  if (services_.save) services_.save();
  Refresh();
}

void EndpointListPage::OnDeleteClicked(size_t row) {
  const auto entry = EntryOf(row);
  if (!entry) return;
  // The callback keeps the entry, not the row number, because the rows may be rebuilt while the
  // question is open.
  services_.alert->Ask(UiTexts::Text(UiTexts::kDeleteTitle), UiTexts::Text(UiTexts::kDeleteMessage),
                       UiTexts::Text(UiTexts::kDeleteAccept), UiTexts::Text(UiTexts::kDeleteCancel),
                       [weak = weak_from_this(), entry](bool accepted) {
                         const auto self = weak.lock();
                         if (!self || !accepted) return;
                         // Removing renumbers the rest, so an entry with Order 0 remains.
                         self->services_.controller->RemoveHostEntry(entry);
                         if (self->services_.save) self->services_.save();
                         self->Refresh();
                       });
}

}  // namespace tarvex::app
