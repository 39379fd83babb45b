#pragma once

#include <string>

#include "platform/appgroup/app_group_defaults.h"

namespace tarvex::platform {

// How the app-group store keeps a value in one row: a kind number and a text. A text is kept as it is; a
// map is a JSON object of texts and nulls; a list is a JSON array of such objects. Other programs may write
// the database, so reading checks every part of the form.
class DefaultsValueCodec {
 public:
  enum Kind : int { kText = 1, kTextMap = 2, kTextMapList = 3 };

  // The stored text, with its kind in `kind`. Throws std::invalid_argument for a map holding text that is
  // not UTF-8 (JSON could not keep it).
  static std::string Encode(const DefaultsValue& value, int& kind);
  // The value a row holds. Throws DefaultsShapeError for an unknown kind or a text not of the kind's form.
  static DefaultsValue Decode(int kind, std::string text);
};

}  // namespace tarvex::platform
