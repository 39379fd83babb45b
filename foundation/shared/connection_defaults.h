#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvex::foundation {

// The process-wide defaults that a connection falls back to when its opener gives no request text.
// The system defines no default request, so both answers are the empty text unless the caller supplies one.
class ConnectionDefaults {
 public:
  static const ConnectionDefaults& Instance();

  // The default request text of a plain outbound connection.
  std::string RequestText() const;
  // The default request text of an alternate or accepted connection: the given text, or the empty text.
  std::string RequestTextFor(std::optional<std::string_view> text) const;
};

}  // namespace tarvex::foundation
