#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::platform {

// The status line of an HTTP response as the gateway's script download reads it from the server:
// "HTTP/<version> <status> <reason>" ended by CR LF. Only the reason phrase is taken from it (the status
// comes from the HTTP library), cut to kMaxReasonBytes so a hostile server cannot make it large.
class HttpStatusLine {
 public:
  static constexpr size_t kMaxReasonBytes = 256;

  // The reason phrase without the line end: empty when the line has no second space; none when the line
  // is not a status line (does not start "HTTP/").
  static std::optional<std::string> ReasonPhrase(std::string_view line);
};

}  // namespace tarvex::platform
