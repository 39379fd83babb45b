#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/property_list_view_model.h"
#include "foundation/common/event.h"
#include "platform/ui/alert.h"
#include "platform/ui/navigation.h"

namespace tarvex::app {

// What the property edit page shows.
struct PropertyEditView {
  std::string NameText;
  std::string ValueText;
  bool NameReadOnly = false;
};

// The form for one name/value pair of the host's properties. Add mode takes a new name and a value; edit
// mode keeps the name and changes only the value. Save checks the fields in a fixed order (name length,
// name characters and the reserved name, a duplicate name ignoring case, value length), stopping at the
// first failure with an alert and leaving the page open; a successful save keeps the accepted pair, sets
// Saved and closes the page. The page never writes the properties itself: whoever showed it reads Saved,
// Name and Value once it has disappeared. Lengths count UTF-16 code units. UI thread only.
class PropertyEditPage {
 public:
  static constexpr std::string_view ReservedPropertyName = "Tarvex";
  static constexpr size_t kMaxNameLength = 128;
  static constexpr size_t kMaxValueLength = 1024;

  struct Services {
    std::shared_ptr<platform::Alert> alert;
    platform::Navigation* navigation = nullptr;
  };

  // Add mode: `existing` serves only the duplicate test.
  PropertyEditPage(Services services, PropertyMap existing);
  // Edit mode: the name is fixed.
  PropertyEditPage(Services services, std::string name, std::string value);

  bool IsNew() const { return isNew_; }
  const std::optional<std::string>& Name() const { return name_; }
  const std::optional<std::string>& Value() const { return value_; }
  const std::optional<PropertyMap>& ExistingProperties() const { return existing_; }
  bool Saved() const { return saved_; }
  const PropertyEditView& View() const { return view_; }

  // Raised once when the page has left the screen, however it left.
  foundation::Event<> Disappeared;

  // The fields as the user types them; the name field is ignored in edit mode.
  void SetNameText(std::string text);
  void SetValueText(std::string text);

  void OnSaveClicked();
  void OnCancelClicked();
  void OnDisappearing();

  // False for the reserved name in any case or a character that is neither an ASCII letter or digit nor
  // '_'; the empty name passes (the length rule refuses it first).
  static bool IsValidName(std::string_view name);
  // True when ExistingProperties holds the name, ignoring case.
  bool NameExists(std::string_view name) const;
  // True when the map holds the name, ignoring case (the duplicate rule of every property name).
  static bool Holds(const PropertyMap& map, std::string_view name);
  // The length of UTF-8 text in UTF-16 code units.
  static size_t Utf16Length(std::string_view text);

 private:
  void Refuse(std::string message);
  void Close();

  Services services_;
  bool isNew_;
  std::optional<std::string> name_;
  std::optional<std::string> value_;
  std::optional<PropertyMap> existing_;
  bool saved_ = false;
  bool closing_ = false;
  bool disappeared_ = false;
  PropertyEditView view_;
};

}  // namespace tarvex::app
