#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "app/ui/property_edit_page.h"
#include "app/ui/property_list_view_model.h"
#include "platform/ui/alert.h"

namespace tarvex::settings {
class SettingsController;
}

namespace tarvex::app {

// The host's named properties: add and edit open the property edit page modally, delete and clear ask
// first. Every change reads a fresh copy of the pairs from the settings controller, changes it, writes it
// back, saves the host settings document and rebuilds the rows; a cancelled edit page, a declined
// question or a change that finds nothing to do writes nothing. A new pair comes last; a name already held
// (ignoring case) is not added again. The rows are rebuilt each time the page comes on screen. UI thread
// only.
class PropertyListPage : public std::enable_shared_from_this<PropertyListPage> {
 public:
  struct Services {
    std::shared_ptr<settings::SettingsController> controller;
    std::shared_ptr<platform::Alert> alert;
    // Saves the host settings document (off the UI thread: the save may wait for the write slot).
    std::function<void()> save;
    // The edit page's own services (its alert and the navigation that closes it).
    PropertyEditPage::Services editor;
    // Shows the edit page modally; the page raises Disappeared once it has gone.
    std::function<void(std::shared_ptr<PropertyEditPage>)> openEditor;
  };

  explicit PropertyListPage(Services services);

  PropertyListViewModel& ViewModel() { return viewModel_; }

  void OnAppearing();
  void Refresh();
  void OnAddClicked();
  void OnClearClicked();
  // Row actions take the row's index in ViewModel().Rows(); an index past the rows does nothing.
  void OnEditClicked(size_t row);
  void OnDeleteClicked(size_t row);

 private:
  PropertyMap Properties() const;
  void Store(const PropertyMap& map);
  void Show(const std::shared_ptr<PropertyEditPage>& page,
            void (PropertyListPage::*completion)(PropertyEditPage&));
  void CompleteAdd(PropertyEditPage& page);
  void CompleteEdit(PropertyEditPage& page);

  Services services_;
  PropertyListViewModel viewModel_;
};

}  // namespace tarvex::app
