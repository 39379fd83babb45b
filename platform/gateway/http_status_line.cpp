#include "platform/gateway/http_status_line.h"

namespace tarvex::platform {

std::optional<std::string> HttpStatusLine::ReasonPhrase(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return std::nullopt;
  size_t at = line.find(' ');
  if (at != std::string_view::npos) at = line.find(' ', at + 1);
  std::string_view reason = at == std::string_view::npos ? std::string_view() : line.substr(at + 1);
  reason = reason.substr(0, kMaxReasonBytes);
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
  return std::string(reason);
}

}  // namespace tarvex::platform
