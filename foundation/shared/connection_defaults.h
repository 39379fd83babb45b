#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvex::foundation {

// The process-wide defaults that a connection falls back to when its opener gives no request text. The
// request text is the version text of the connecting hello, which the protocol session requires, so the
// default is never empty.
class ConnectionDefaults {
 public:
  // The version text this host announces when its opener gives none.
  static constexpr std::string_view kDefaultRequestText = "Tarvex host 1.0";

  static const ConnectionDefaults& Instance();

  // The default request text of a plain outbound connection: kDefaultRequestText.
  std::string RequestText() const;
  // The request text of an alternate or accepted connection: the given text, or kDefaultRequestText when
  // none or the empty text is given.
  std::string RequestTextFor(std::optional<std::string_view> text) const;
};

}  // namespace tarvex::foundation
