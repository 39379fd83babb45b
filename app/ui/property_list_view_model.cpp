/*
 * Builds the new rows apart and moves them in before Reset, so a listener reads the complete list.
 */
#include "app/ui/property_list_view_model.h"

namespace tarvex::app {

void PropertyListViewModel::ReplaceAll(const PropertyMap& map) {
  std::vector<PropertyItem> rows;
  rows.reserve(map.size());
  for (const auto& [name, value] : map) rows.emplace_back(name, value);
  rows_ = std::move(rows);
  Reset.Raise();
}

}  // namespace tarvex::app
