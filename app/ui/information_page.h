#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/common/event.h"

namespace tarvex::app {

class App;

// One name/value pair of the information page.
class InformationItem {
 public:
  InformationItem(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
  const std::string& Name() const { return name_; }
  void SetName(std::string value) { name_ = std::move(value); }
  const std::string& Value() const { return value_; }
  void SetValue(std::string value) { value_ = std::move(value); }

 private:
  std::string name_;
  std::string value_;
};

// The pairs the information page lists. ReplaceAll rebuilds every row and raises Reset once, so the list
// redraws once per refresh.
class InformationViewModel {
 public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  const std::vector<InformationItem>& Items() const { return items_; }
  // Throws std::invalid_argument for a null table; the rows then stay as they were.
  void ReplaceAll(const Pairs* pairs);

  foundation::Event<> Reset;

 private:
  std::vector<InformationItem> items_;
};

// What the information page shows besides its rows.
struct InformationView {
  std::string Title;
  bool ErrorVisible = false;
  std::string ErrorText;
};

// Shows, read-only, the start request the shared store holds: its two links, its two flags and the error
// of its last import, reloaded each time the page comes on screen. UI thread only.
class InformationPage {
 public:
  // Texts of the page.
  static constexpr const char* kTitle = "Start request";
  static constexpr const char* kNoRecordName = "No start request";
  static constexpr const char* kFirstLinkName = "First link";
  static constexpr const char* kSecondLinkName = "Second link";
  static constexpr const char* kFirstFlagName = "Replace all settings";
  static constexpr const char* kSecondFlagName = "Replace the endpoints";
  static constexpr const char* kPlaceholder = "(not set)";
  static constexpr const char* kTrueWord = "true";
  static constexpr const char* kFalseWord = "false";
  static constexpr const char* kErrorPrefix = "Last import failed: ";

  explicit InformationPage(App& app);

  InformationViewModel& ViewModel() { return viewModel_; }
  const InformationView& View() const { return view_; }
  void OnAppearing() { Refresh(); }
  void Refresh();

 private:
  App& app_;
  InformationViewModel viewModel_;
  InformationView view_;
};

}  // namespace tarvex::app
