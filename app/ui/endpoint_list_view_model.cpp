/*
 * Turns host entries into finished row texts, marking the entry whose Order is 0 as preferred, and
 * swaps them in as one set.
 */
#include "app/ui/endpoint_list_view_model.h"

#include <stdexcept>

#include "app/ui/ui_texts.h"
#include "settings/host_settings.h"

namespace tarvex::app {

EndpointItemViewModel::EndpointItemViewModel(std::shared_ptr<settings::HostSettings> entry)
    : endpoint_(std::move(entry)) {
  if (!endpoint_) throw std::invalid_argument("a row needs an entry");
  preferred_ = endpoint_->Order() == 0;
  title_ = (preferred_ ? UiTexts::Text(UiTexts::kPreferredPrefix) : std::string()) + endpoint_->Text1();
  detailText_ = endpoint_->Host() + UiTexts::Text(UiTexts::kDetailSeparator) + std::to_string(endpoint_->Port()) +
                (preferred_ ? UiTexts::Text(UiTexts::kPreferredSuffix) : std::string());
}

void EndpointListViewModel::ReplaceAll(const std::vector<std::shared_ptr<settings::HostSettings>>& entries) {
  // Built aside because a null entry throws halfway through. Reset comes after the swap, so its
  // listeners already see the new rows.
  std::vector<EndpointItemViewModel> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) rows.emplace_back(entry);
  rows_ = std::move(rows);
  Reset.Raise();
}

}  // namespace tarvex::app
