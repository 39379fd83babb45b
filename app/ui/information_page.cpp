/*
 * Copies the stored record into the rows and error line of the page. A refresh loads the record
 * anew, builds the whole list of pairs, sets the error fields of the view and hands the pairs to
 * the view model last, so a Reset handler already finds the error state that belongs to the new
 * rows.
 */
#include "app/ui/information_page.h"

#include <stdexcept>

#include "app/ui/app.h"
#include "app/ui/link_result.h"
#include "host/core/shared_store.h"

namespace tarvex::app {

void InformationViewModel::ReplaceAll(const Pairs* pairs) {
  if (!pairs) throw std::invalid_argument("pairs");
  std::vector<InformationItem> items;
  items.reserve(pairs->size());
  for (const auto& [name, value] : *pairs) items.emplace_back(name, value);
  // The new rows are complete before the swap, so an exception while copying leaves the old ones
  // in place.
  items_.swap(items);
  Reset.Raise();
}

InformationPage::InformationPage(App& app) : app_(app) { view_.Title = kTitle; }

void InformationPage::Refresh() {
  // Without a shared store the page shows the same single row as for an empty one.
  const auto record = app_.SharedStore() ? app_.SharedStore()->LoadInfoRecord() : nullptr;
  InformationViewModel::Pairs pairs;
  if (!record) {
    pairs.emplace_back(kNoRecordName, "");
    view_.ErrorVisible = false;
    view_.ErrorText.clear();
  } else {
    auto link = [](const std::optional<std::string>& text) {
      return text && !text->empty() ? *text : std::string(kPlaceholder);
    };
    pairs.emplace_back(kFirstLinkName, link(record->FirstUrl()));
    pairs.emplace_back(kSecondLinkName, link(record->SecondUrl()));
    pairs.emplace_back(kFirstFlagName, record->FirstFlag() ? kTrueWord : kFalseWord);
    pairs.emplace_back(kSecondFlagName, record->SecondFlag() ? kTrueWord : kFalseWord);
    view_.ErrorVisible = record->Error() != nullptr;
    view_.ErrorText = view_.ErrorVisible ? kErrorPrefix + MessageOf(record->Error()) : std::string();
  }
  viewModel_.ReplaceAll(&pairs);
}

}  // namespace tarvex::app
