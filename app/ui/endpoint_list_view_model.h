#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/common/event.h"

namespace tarvex::settings {
class HostSettings;
}

namespace tarvex::app {

// One row of the endpoint list. The texts are made once, from the entry as it is then; a row does not
// follow later changes of its entry (the page rebuilds its rows instead).
class EndpointItemViewModel {
 public:
  // Throws std::invalid_argument for no entry.
  explicit EndpointItemViewModel(std::shared_ptr<settings::HostSettings> entry);

  const std::string& Title() const { return title_; }
  const std::string& DetailText() const { return detailText_; }
  const std::shared_ptr<settings::HostSettings>& Endpoint() const { return endpoint_; }
  // The entry with Order 0 is the one the host session serves.
  bool Preferred() const { return preferred_; }

 private:
  std::shared_ptr<settings::HostSettings> endpoint_;
  std::string title_;
  std::string detailText_;
  bool preferred_ = false;
};

// The rows of the endpoint list. ReplaceAll rebuilds every row and raises Reset once, so a refresh redraws
// the list once.
class EndpointListViewModel {
 public:
  // Throws std::invalid_argument for a missing entry, leaving the rows as they were.
  void ReplaceAll(const std::vector<std::shared_ptr<settings::HostSettings>>& entries);

  const std::vector<EndpointItemViewModel>& Rows() const { return rows_; }
  foundation::Event<> Reset;

 private:
  std::vector<EndpointItemViewModel> rows_;
};

}  // namespace tarvex::app
