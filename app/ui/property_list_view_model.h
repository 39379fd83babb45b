#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/common/event.h"

namespace tarvex::app {

// The host's named properties as the pages see them: name/value pairs in the settings controller's stored
// order (a new pair comes last).
using PropertyMap = std::vector<std::pair<std::string, std::string>>;

// One row of the property list; a plain value that does not follow later changes (the page replaces rows).
struct PropertyItem {
  PropertyItem(std::string name, std::string value) : Name(std::move(name)), Value(std::move(value)) {}
  std::string Name;
  std::string Value;
};

// The rows of the property list. ReplaceAll rebuilds every row in the map's order and raises Reset once, so
// a refresh redraws the list once.
class PropertyListViewModel {
 public:
  void ReplaceAll(const PropertyMap& map);

  const std::vector<PropertyItem>& Rows() const { return rows_; }
  foundation::Event<> Reset;

 private:
  std::vector<PropertyItem> rows_;
};

}  // namespace tarvex::app
