/*
 * Converts between "host:port" text and a host and port pair. Parsing takes one of two routes: a
 * text that starts with a bracket goes through EndpointText::SplitHost, any other is cut at its
 * last colon. Parsing and formatting share one port check, and each refusal they make themselves
 * is the same std::invalid_argument.
 */
#include "netclient/common/host_port_text.h"

#include <stdexcept>

#include "netclient/common/endpoint_text.h"

namespace tarvex::netclient {
namespace {

[[noreturn]] void Fail() {
  throw std::invalid_argument("not a host and port text (host:port, port 0 to 65535)");
}

int32_t ParsePort(std::string_view text) {
  // The five-character limit keeps the value at 99999 or less, so the sum below cannot overflow.
  // It counts leading zeros too: "000001" is refused although its value is 1.
  if (text.empty() || text.size() > 5) Fail();
  int32_t port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') Fail();
    port = port * 10 + (c - '0');
  }
  if (!HostPortText::IsPort(port)) Fail();
  return port;
}

}  // namespace

foundation::HostPort HostPortText::Parse(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    bool notAddress = false;
    std::string rest;
    std::string host = EndpointText::SplitHost(text, notAddress, rest, ":");
    const size_t close = text.find(']');
    // Only "[address]:port" is accepted: the colon must follow the bracket at once.
    if (notAddress || close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      Fail();
    // The port is read from behind the colon that was just checked, not from `rest`: in "[::1]:80"
    // the bracket is at 4 and the port starts at 6.
    return {std::move(host), ParsePort(text.substr(close + 2))};
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) Fail();
  const std::string_view host = text.substr(0, colon);
  // A bare IPv6 address would have its own colons: it must come in brackets.
  if (host.find(':') != std::string_view::npos) Fail();
  return {std::string(host), ParsePort(text.substr(colon + 1))};
}

std::string HostPortText::Format(const foundation::HostPort& value) {
  if (!IsPort(value.Port)) Fail();
  std::string text;
  // A host that already starts with a bracket, as Parse returns it, is not bracketed a second
  // time.
  if (value.Host.find(':') != std::string::npos && (value.Host.empty() || value.Host.front() != '[')) {
    text = "[" + value.Host + "]";
  } else {
    text = value.Host;
  }
  return text + ":" + std::to_string(value.Port);
}

}  // namespace tarvex::netclient
