/*
 * Fills the menu's view once from the shared store, then handles the user's choices. A change
 * handler checks its input, updates the view, writes the setting to the store and raises Changed
 * last, so listeners find the view and the store already updated. The timeouts go through tables
 * that pair a text with its minutes, while the quality goes through its name. The Open methods
 * only push a page name.
 */
#include "app/ui/menu_page.h"

#include <stdexcept>

#include "app/ui/ui_texts.h"
#include "host/core/shared_store.h"
#include "host/core/video_quality.h"

namespace tarvex::app {
namespace {

constexpr int32_t kQualityLevels = 5;

MenuPage::Choices MakeChoices(std::initializer_list<int32_t> minutes) {
  MenuPage::Choices choices;
  for (const int32_t m : minutes) choices.emplace_back(MenuPage::ChoiceText(m), m);
  return choices;
}

// Matches by text, as the picker does. Idle minutes of 2 give index 1; a stored value that is not
// offered, such as a wait of 15, gives -1 and leaves the picker without a selection.
int IndexOf(const MenuPage::Choices& choices, int32_t minutes) {
  const auto text = MenuPage::ChoiceText(minutes);
  for (size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].first == text) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> TextsOf(const MenuPage::Choices& choices) {
  std::vector<std::string> texts;
  for (const auto& [text, minutes] : choices) texts.push_back(text);
  return texts;
}

}  // namespace

std::string MenuPage::ChoiceText(int32_t minutes) {
  if (minutes == -1) return UiTexts::Text(UiTexts::kNever);
  return std::to_string(minutes) + UiTexts::Text(UiTexts::kMinutesSuffix);
}

const MenuPage::Choices& MenuPage::WaitTimeoutChoices() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const Choices choices = MakeChoices({5, 10, 20, -1});
  return choices;
}

const MenuPage::Choices& MenuPage::IdleTimeoutChoices() {
  static const Choices choices = MakeChoices({1, 2, 5, 10, -1});
  return choices;
}

MenuPage::MenuPage(std::shared_ptr<host::SharedStore> store, bool platformHolds, platform::Navigation* navigation)
    : store_(std::move(store)), navigation_(navigation) {
  if (!store_) throw std::invalid_argument("the menu needs the shared store");
  const auto version = host::SharedStore::EnvironmentVersion();
  view_.VersionText = UiTexts::Text(UiTexts::kVersionPrefix) + version.ToString(3);
  view_.OnOffVisible = !platformHolds;
  // When the platform check holds, the setting is not even read and the view keeps its default.
  if (!platformHolds) view_.OnOff = store_->OnOffSetting();
  view_.WaitTimeoutItems = TextsOf(WaitTimeoutChoices());
  view_.WaitTimeoutIndex = IndexOf(WaitTimeoutChoices(), store_->WaitTimeoutMinutes());
  view_.IdleTimeoutItems = TextsOf(IdleTimeoutChoices());
  view_.IdleTimeoutIndex = IndexOf(IdleTimeoutChoices(), store_->IdleTimeoutMinutes());
  for (int32_t level = 0; level < kQualityLevels; ++level) {
    view_.QualityItems.emplace_back(host::QualityBitRates::Name(level));
  }
  // Compares names rather than using the level as an index, so a level whose name is not in the
  // list leaves the index at -1.
  const auto stored = std::string(host::QualityBitRates::Name(store_->Quality().Level));
  for (size_t i = 0; i < view_.QualityItems.size(); ++i) {
    if (view_.QualityItems[i] == stored) view_.QualityIndex = static_cast<int>(i);
  }
}

void MenuPage::OnQualityChanged(int index) {
  // Also turns away -1, which stands for no selection, before the index is cast to an unsigned
  // type.
  if (index < 0 || index >= static_cast<int>(view_.QualityItems.size())) return;
  view_.QualityIndex = index;
  const auto& name = view_.QualityItems[static_cast<size_t>(index)];
  store_->SetQuality(host::VideoQuality(host::QualityBitRates::LevelOfName(name)));
  Changed.Raise();
}

void MenuPage::OnSwitchToggled(bool on) {
  // A hidden switch must not write, whoever raises the event.
  if (!view_.OnOffVisible) return;
  view_.OnOff = on;
  store_->SetOnOffSetting(on);
  Changed.Raise();
}

void MenuPage::OnWaitTimeoutChanged(int index) {
  if (index < 0 || index >= static_cast<int>(WaitTimeoutChoices().size())) return;
  view_.WaitTimeoutIndex = index;
  // Stores the minutes and not the index: index 3 of the wait picker stores -1, never.
  store_->SetWaitTimeoutMinutes(WaitTimeoutChoices()[static_cast<size_t>(index)].second);
  Changed.Raise();
}

void MenuPage::OnIdleTimeoutChanged(int index) {
  if (index < 0 || index >= static_cast<int>(IdleTimeoutChoices().size())) return;
  view_.IdleTimeoutIndex = index;
  store_->SetIdleTimeoutMinutes(IdleTimeoutChoices()[static_cast<size_t>(index)].second);
  Changed.Raise();
}

void MenuPage::OpenEndpoints() {
  // The navigation may be null, and then the entries do nothing.
  if (navigation_) navigation_->Push("EndpointListPage");
}
void MenuPage::OpenProperties() {
  if (navigation_) navigation_->Push("PropertyListPage");
}
void MenuPage::OpenInformation() {
  if (navigation_) navigation_->Push("InformationPage");
}
void MenuPage::OpenLogging() {
  if (navigation_) navigation_->Push("LoggingPage");
}

}  // namespace tarvex::app
