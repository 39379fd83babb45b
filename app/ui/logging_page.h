#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/app_environment.h"
#include "app/ui/logging_presets.h"
#include "foundation/common/event.h"
#include "platform/ui/alert.h"
#include "platform/ui/device_information.h"
#include "platform/ui/share_sheet.h"

namespace tarvex::host {
class SharedStore;
}

namespace tarvex::app {

// One category row: the category's name and its switch. The switch's identifier is the decimal text of its
// category bit.
struct CategorySwitch {
  std::string Name;
  std::string Identifier;
  bool On = false;
};

// What the logging page shows. A picker index of -1 is no selection.
struct LoggingView {
  std::string SizeText;
  std::vector<std::string> LevelItems;
  int LevelIndex = -1;
  std::vector<std::string> PresetItems;
  int PresetIndex = -1;
  std::vector<CategorySwitch> Switches;
};

// The log level and categories of both executables, and the stored log: the level picker, the preset
// picker and one switch per named category change the process-wide values and save them at once
// (SharedStore::SaveLogSettings), where the upload extension takes them over at its next session start. The
// page holds no settings of its own: everything is read from the process-wide values when it is made. It
// shows the log's size, clears the log after a question and shares one archive of it.
//
// A failed save is shown to the user; the new value stays in effect in this process until it ends.
//
// The pickers and switches behave as controls do: setting one in code raises its handler, so the two guard
// flags keep the page's own updates from saving again. UI thread only.
class LoggingPage : public std::enable_shared_from_this<LoggingPage> {
 public:
  struct Services {
    std::shared_ptr<host::SharedStore> store;
    std::shared_ptr<IAppEnvironment> environment;
    std::shared_ptr<platform::Alert> alert;
    std::shared_ptr<platform::ShareSheet> share;
    // True when the platform check holds; with a tablet the share request carries the anchor.
    bool platformHolds = true;
    platform::DeviceKind kind = platform::DeviceKind::Phone;
  };
  // The kind on which the share request is shown as a popover, from this point.
  static constexpr platform::DeviceKind kPopoverKind = platform::DeviceKind::Tablet;
  static constexpr platform::ShareAnchor kShareAnchor{0, 20, 0, 0};

  explicit LoggingPage(Services services);

  const LoggingView& View() const { return view_; }
  const LoggingPresets& Presets() const { return presets_; }
  bool UpdatingSwitches() const { return updatingSwitches_; }
  bool SelectingPreset() const { return selectingPreset_; }
  foundation::Event<> Changed;

  // The size line: the prefix, then the size in MiB above 1 MiB, in KiB above 1 KiB, else in bytes
  // (truncated).
  static std::string SizeText(int64_t size);
  void UpdateLogSize();

  // The user's choices: an item of a picker, a switch's new state.
  void OnLevelChanged(int index);
  void OnPresetChanged(int index);
  void OnCategoryToggled(size_t row, bool on);
  void SelectPresetForMask(int64_t mask);

  void OnClearClicked();
  void OnShareClicked();

 private:
  void Save();
  void SetSwitch(size_t row, bool on);
  void SetPresetSelection(int index);
  void PresetChosen();
  void CategoryToggled(size_t row);

  Services services_;
  LoggingPresets presets_;
  LoggingView view_;
  bool updatingSwitches_ = false;
  bool selectingPreset_ = false;
  bool built_ = false;
};

}  // namespace tarvex::app
