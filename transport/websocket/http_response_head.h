#pragma once

#include <string>

#include "transport/websocket/http_header_map.h"

namespace tarvex::transport {

// A parsed HTTP response head. `Reason` keeps whatever followed the status code, line end included.
struct HttpResponseHead {
  HttpResponseHead(std::string version, std::string status, std::string reason, HttpHeaderMap headers)
      : Status(std::move(status)),
        Version(std::move(version)),
        Reason(std::move(reason)),
        Headers(std::move(headers)) {}

  std::string Status;
  std::string Version;
  std::string Reason;
  HttpHeaderMap Headers;
};

}  // namespace tarvex::transport
