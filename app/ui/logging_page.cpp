/*
 * Backs the logging page: level, category switches, presets, log size, clearing and sharing. The
 * mask in SharedStore is the common state: a chosen preset sets the switches and the mask, while a
 * toggled switch changes the mask and then selects the preset that fits it. As each side moves the
 * other, two flags stop the echo: updatingSwitches_ while a preset sets switches, selectingPreset_
 * while a mask selects a preset. User changes are put into SharedStore first, then saved, and
 * Changed is raised last.
 */
#include "app/ui/logging_page.h"

#include <charconv>
#include <optional>
#include <stdexcept>

#include "app/ui/ui_texts.h"
#include "foundation/logging/log.h"
#include "host/core/shared_store.h"

namespace tarvex::app {
namespace {

using host::SharedStore;

constexpr int32_t kLevels = 5;

// Reads a switch's identifier back into its mask bit. The whole text has to be a decimal number:
// \"8\" gives 8, while an empty text, \"8x\" or a number too large for 64 bits gives none.
std::optional<int64_t> BitOf(const std::string& identifier) {
  int64_t bit = 0;
  const auto [end, error] = std::from_chars(identifier.data(), identifier.data() + identifier.size(), bit);
  if (identifier.empty() || error != std::errc() || end != identifier.data() + identifier.size())
    return std::nullopt;
  return bit;
}

}  // namespace

LoggingPage::LoggingPage(Services services) : services_(std::move(services)) {
  if (!services_.store || !services_.environment)
    throw std::invalid_argument("the logging page needs its services");
  const int64_t mask = SharedStore::LogCategories();
  for (const auto& [bit, name] : foundation::Log::CategoryNames()) {
    // The identifier is the bit in decimal, the form BitOf reads back when the switch is toggled.
    view_.Switches.push_back(
        {std::string(name), std::to_string(bit), (static_cast<int64_t>(bit) & mask) != 0});
  }
  const auto current = foundation::Log::LevelName(SharedStore::LogLevel());
  for (int32_t level = 0; level < kLevels; ++level) {
    // The name is dereferenced unchecked, so every level from 0 to kLevels - 1 must have one.
    view_.LevelItems.emplace_back(*foundation::Log::LevelName(level));
    if (current && *current == view_.LevelItems.back()) view_.LevelIndex = level;
  }
  for (const auto& preset : presets_.Entries()) view_.PresetItems.push_back(preset.Name);
  // built_ is still false here, so showing the stored state neither saves anything nor raises
  // Changed.
  SelectPresetForMask(mask);
  UpdateLogSize();
  // From here on, setting a control raises its handler, as it does once the page is on screen.
  built_ = true;
}

// Whole units, rounded down, and a limit itself still belongs to the smaller unit: 1024 is shown
// in bytes, 1536 as 1 KiB, 1048576 as 1024 KiB and 1048577 as 1 MiB.
std::string LoggingPage::SizeText(int64_t size) {
  std::string text = UiTexts::Text(UiTexts::kLogSizePrefix);
  if (size > 0x100000) return text + std::to_string(size >> 20) + UiTexts::Text(UiTexts::kLogMiBSuffix);
  if (size > 1024) return text + std::to_string(size >> 10) + UiTexts::Text(UiTexts::kLogKiBSuffix);
  return text + std::to_string(size) + UiTexts::Text(UiTexts::kLogByteSuffix);
}

// Expects the new values to be in SharedStore already. A failure ends in an alert and is not
// passed on, so callers go on to raise Changed either way.
void LoggingPage::Save() {
  try {
    services_.store->SaveLogSettings();
  } catch (const std::exception&) {
    // The store has logged the cause; the new values stay in effect in this process.
    services_.alert->Ask(UiTexts::Text(UiTexts::kErrorTitle), UiTexts::Text(UiTexts::kLogSaveFailed),
                         UiTexts::Text(UiTexts::kDismiss), "", [](bool) {});
  }
}

void LoggingPage::UpdateLogSize() {
  view_.SizeText = SizeText(services_.environment->LogSize());
}

void LoggingPage::OnLevelChanged(int index) {
  std::optional<std::string_view> name;
  if (index >= 0 && index < static_cast<int>(view_.LevelItems.size()))
    name = view_.LevelItems[static_cast<size_t>(index)];
  const int32_t level = foundation::Log::ParseLevel(name);
  // An index outside the list is shown as no selection.
  view_.LevelIndex = name ? index : -1;
  SharedStore::SetLogLevel(level);
  Save();
  Changed.Raise();
}

void LoggingPage::OnPresetChanged(int index) {
  if (index < 0 || index >= static_cast<int>(view_.PresetItems.size())) return;
  view_.PresetIndex = index;
  PresetChosen();
}

// Sets the selection from code. An unchanged index does nothing, so the handler runs only for a
// real change, whereas OnPresetChanged runs it even when the same preset is picked again.
void LoggingPage::SetPresetSelection(int index) {
  if (view_.PresetIndex == index) return;
  view_.PresetIndex = index;
  if (built_) PresetChosen();
}

void LoggingPage::PresetChosen() {
  if (selectingPreset_) return;
  const auto& name = view_.PresetItems[static_cast<size_t>(view_.PresetIndex)];
  // The custom entry stands for whatever the switches say, so choosing it leaves the mask alone.
  if (name == presets_.CustomName()) return;
  const int64_t mask = presets_.MaskOf(name).value_or(0);
  // Without the flag each switch that flips would save a half-changed mask and move the preset
  // selection. With it the loop only updates the view, and the mask is stored once below.
  updatingSwitches_ = true;
  for (size_t row = 0; row < view_.Switches.size(); ++row) {
    const auto bit = BitOf(view_.Switches[row].Identifier);
    // With a preset mask of 5, the switch for bit 4 goes on (5 & 4 = 4) and the one for bit 2 goes
    // off (5 & 2 = 0).
    SetSwitch(row, bit && (mask & *bit) != 0);
  }
  updatingSwitches_ = false;
  SharedStore::SetLogCategories(mask);
  Save();
  Changed.Raise();
}

void LoggingPage::OnCategoryToggled(size_t row, bool on) {
  if (row >= view_.Switches.size()) return;
  view_.Switches[row].On = on;
  CategoryToggled(row);
}

void LoggingPage::SetSwitch(size_t row, bool on) {
  if (view_.Switches[row].On == on) return;
  view_.Switches[row].On = on;
  if (built_) CategoryToggled(row);
}

// Changes one bit and keeps the others: from mask 5, turning bit 4 off gives 5 & ~4 = 1, and
// turning bit 2 on then gives 1 | 2 = 3. The preset is looked up afterwards from the stored mask,
// so it shows the result of the toggle.
void LoggingPage::CategoryToggled(size_t row) {
  if (updatingSwitches_) return;
  const auto& toggled = view_.Switches[row];
  if (const auto bit = BitOf(toggled.Identifier)) {
    const int64_t mask = SharedStore::LogCategories();
    SharedStore::SetLogCategories(toggled.On ? (mask | *bit) : (mask & ~*bit));
  }
  Save();
  SelectPresetForMask(SharedStore::LogCategories());
  Changed.Raise();
}

void LoggingPage::SelectPresetForMask(int64_t mask) {
  const size_t index = presets_.IndexForMask(mask);
  if (index == LoggingPresets::kCustom) {
    // The handler passes over the custom preset by its name.
    SetPresetSelection(static_cast<int>(index));
    return;
  }
  // The mask is already in effect, so the handler must not run: it would store and save it again
  // and raise Changed once more.
  selectingPreset_ = true;
  SetPresetSelection(static_cast<int>(index));
  selectingPreset_ = false;
}

void LoggingPage::OnClearClicked() {
  services_.alert->Ask(UiTexts::Text(UiTexts::kLogClear), UiTexts::Text(UiTexts::kLogClearMessage),
                       UiTexts::Text(UiTexts::kDeleteAccept), UiTexts::Text(UiTexts::kDeleteCancel),
                       [weak = weak_from_this()](bool accepted) {
                         // The answer can come after the page is gone, so the callback holds only
                         // a weak reference. The page has to be owned by a shared_ptr, or the lock
                         // finds nothing and the log is not cleared.
                         const auto self = weak.lock();
                         if (!self || !accepted) return;
                         self->services_.environment->ClearLog();
                         self->UpdateLogSize();
                         self->Changed.Raise();
                       });
}

void LoggingPage::OnShareClicked() {
  const auto path = services_.environment->ExportLog();
  if (!path || path->empty()) {
    services_.alert->Ask(UiTexts::Text(UiTexts::kLogNoLogTitle), UiTexts::Text(UiTexts::kLogNoLogMessage),
                         UiTexts::Text(UiTexts::kDismiss), "", [](bool) {});
    return;
  }
  platform::ShareRequest request{UiTexts::Text(UiTexts::kLogShareTitle), *path, std::nullopt};
  // The anchor is set only when both conditions hold; otherwise the request goes out without one.
  if (services_.platformHolds && services_.kind == kPopoverKind) request.anchor = kShareAnchor;
  // The path is copied into the callback because the local one is gone once this method returns,
  // and the message for a refused share still needs it.
  services_.share->Share(request, [weak = weak_from_this(), file = *path](bool handedOver) {
    const auto self = weak.lock();
    if (!self) return;
    self->UpdateLogSize();
    self->Changed.Raise();
    // Nothing took the archive: the user learns where it is rather than nothing at all.
    if (!handedOver) {
      self->services_.alert->Ask(UiTexts::Text(UiTexts::kLogShareTitle), UiTexts::Text(UiTexts::kLogNotHandedOver) + file,
                                 UiTexts::Text(UiTexts::kDismiss), "", [](bool) {});
    }
  });
}

}  // namespace tarvex::app
