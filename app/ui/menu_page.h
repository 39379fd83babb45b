#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/common/event.h"
#include "platform/ui/navigation.h"

namespace tarvex::host {
class SharedStore;
}

namespace tarvex::app {

// What the menu page shows. A picker index of -1 is no selection.
struct MenuView {
  std::vector<std::string> QualityItems;
  int QualityIndex = -1;
  bool OnOffVisible = true;
  bool OnOff = true;
  std::vector<std::string> WaitTimeoutItems;
  int WaitTimeoutIndex = -1;
  std::vector<std::string> IdleTimeoutItems;
  int IdleTimeoutIndex = -1;
  std::string VersionText;
};

// The app's settings hub: the stream quality, the on/off setting and the two timeouts, read from the shared
// store once when the page is made and written at once when the user changes one; entries that open the
// endpoint, property, information and logging pages. Making and leaving the page writes nothing. The first
// timeout picker edits the wait for a viewer (default 5 minutes), the second the idle time (default 1), so
// each shows its default as a choice. UI thread only.
class MenuPage {
 public:
  // A choice table: the choice texts in picker order and their minutes (-1 is never).
  using Choices = std::vector<std::pair<std::string, int32_t>>;
  static const Choices& WaitTimeoutChoices();
  static const Choices& IdleTimeoutChoices();
  // The choice text for a number of minutes.
  static std::string ChoiceText(int32_t minutes);

  // With `platformHolds` (host mode 2) the on/off setting is neither shown nor changed.
  MenuPage(std::shared_ptr<host::SharedStore> store, bool platformHolds, platform::Navigation* navigation);

  const MenuView& View() const { return view_; }
  foundation::Event<> Changed;

  void OnQualityChanged(int index);
  void OnSwitchToggled(bool on);
  void OnWaitTimeoutChanged(int index);
  void OnIdleTimeoutChanged(int index);
  void OpenEndpoints();
  void OpenProperties();
  void OpenInformation();
  void OpenLogging();

 private:
  std::shared_ptr<host::SharedStore> store_;
  platform::Navigation* navigation_;
  MenuView view_;
};

}  // namespace tarvex::app
