#pragma once

#include <string>
#include <string_view>

namespace tarvex::foundation {

// Hides the first half of a text for display. Half a secret is still a secret: never log a password, key or
// token, masked or not.
class SensitiveText {
 public:
  // A new text of the same length in UTF-16 code units whose first floor(n/2) units are '*'; the rest is
  // copied unchanged. A character outside the basic plane that straddles the boundary is masked whole, so the
  // result stays well-formed UTF-8. Bytes that are not valid UTF-8 count as one unit each.
  static std::string Mask(std::string_view text);
};

}  // namespace tarvex::foundation
