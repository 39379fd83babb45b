#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "app/ui/endpoint_list_view_model.h"
#include "platform/ui/alert.h"

namespace tarvex::settings {
class HostSettings;
class SettingsController;
}  // namespace tarvex::settings

namespace tarvex::app {

// The endpoint list: a tap makes an endpoint the preferred one (Order 0, the others 1, 2, ... in list
// order; the list keeps itself sorted by Order, so it moves to the top); edit and add open the edit page
// modally; delete asks first. After every change, and whenever the edit page goes away, the host settings
// document is saved. The rows are rebuilt each time the page comes on screen. UI thread only.
class EndpointListPage : public std::enable_shared_from_this<EndpointListPage> {
 public:
  struct Services {
    std::shared_ptr<settings::SettingsController> controller;
    std::shared_ptr<platform::Alert> alert;
    // Saves the host settings document (off the UI thread: the save may wait for the write slot).
    std::function<void()> save;
    // Shows the edit page modally for the entry (none: a new one) and calls `disappeared` once it has gone.
    std::function<void(std::shared_ptr<settings::HostSettings> entry, std::function<void()> disappeared)> openEditor;
    // True when the app runs in host mode 2.
    bool platformHolds = true;
  };

  explicit EndpointListPage(Services services);

  EndpointListViewModel& ViewModel() { return viewModel_; }

  void OnAppearing();
  void Refresh();
  // Row actions take the row's index in ViewModel().Rows(); an index past the rows does nothing.
  void OnItemTapped(size_t row);
  void OnAddClicked();
  void OnEditClicked(size_t row);
  void OnDeleteClicked(size_t row);

 private:
  std::shared_ptr<settings::HostSettings> EntryOf(size_t row) const;
  void OnEditorDisappearing();

  Services services_;
  EndpointListViewModel viewModel_;
};

}  // namespace tarvex::app
