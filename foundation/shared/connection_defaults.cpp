/*
 * Supplies the request text of a connection from one constant. The object has no fields, so a
 * single shared instance serves all callers.
 */
#include "foundation/shared/connection_defaults.h"

namespace tarvex::foundation {

const ConnectionDefaults& ConnectionDefaults::Instance() {
  static const ConnectionDefaults kDefaults;
  return kDefaults;
}

std::string ConnectionDefaults::RequestText() const {
  return std::string(kDefaultRequestText);
}

std::string ConnectionDefaults::RequestTextFor(std::optional<std::string_view> text) const {
  // The presence test comes first because an empty optional must not be dereferenced.
  return text && !text->empty() ? std::string(*text) : std::string(kDefaultRequestText);
}

}  // namespace tarvex::foundation
