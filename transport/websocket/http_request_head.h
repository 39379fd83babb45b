/*
 * Carries the three parts of a request line and the headers from HttpHead::ParseRequest to its
 * caller.
 */
#pragma once

#include <string>

#include "transport/websocket/http_header_map.h"

namespace tarvex::transport {

// A parsed HTTP request head.
struct HttpRequestHead {
  HttpRequestHead(std::string method, std::string target, std::string version, HttpHeaderMap headers)
      : Method(std::move(method)),
        Target(std::move(target)),
        Version(std::move(version)),
        Headers(std::move(headers)) {}

  std::string Method;
  std::string Target;
  // Keeps the line end, as in "HTTP/1.1\r\n".
  std::string Version;
  HttpHeaderMap Headers;
};

}  // namespace tarvex::transport
