#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvex::transport {

// A host text goes verbatim into the Host field and the CONNECT line: one with a control character (CR
// and LF included), a space or nothing at all could split or forge a request line, so it is refused before
// any request is built.
inline bool IsSafeHostText(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// Throws std::invalid_argument for a host text IsSafeHostText refuses.
inline void RequireSafeHostText(std::string_view host) {
  if (!IsSafeHostText(host)) throw std::invalid_argument("The host text holds a space or a control character.");
}

}  // namespace tarvex::transport
