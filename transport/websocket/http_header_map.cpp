/*
 * Stores header values under lower-cased names; Add and Find both go through Normalize, so they
 * agree on the key.
 */
#include "transport/websocket/http_header_map.h"

namespace tarvex::transport {

HttpHeaderMap::HttpHeaderMap() {
  values_.reserve(128);
}

std::string HttpHeaderMap::Normalize(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    // Changes ASCII letters only, whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

void HttpHeaderMap::Add(std::string_view name, std::string value) {
  auto& list = values_[Normalize(name)];
  // Empty means the name is new, since Add leaves at least one value.
  if (list.empty()) list.reserve(32);
  list.push_back(std::move(value));
}

const HttpHeaderValues* HttpHeaderMap::Find(std::string_view name) const {
  auto it = values_.find(Normalize(name));
  return it == values_.end() ? nullptr : &it->second;
}

}  // namespace tarvex::transport
