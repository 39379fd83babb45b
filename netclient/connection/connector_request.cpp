#include "netclient/connection/connector_request.h"

#include "netclient/connection/role_names.h"

namespace tarvex::netclient {

void ConnectorRequest::SetValue(std::string_view name, std::string value) {
  std::string key;
  key.append(ConnectorRequestTexts::kDelimiter).append(name).append(ConnectorRequestTexts::kDelimiter);
  values_[std::move(key)] = std::move(value);
}

std::string ConnectorRequest::ExpandOnce(std::string_view text) const {
  std::string result(text);
  if (result.empty()) return result;
  for (const auto& [placeholder, value] : values_) {
    size_t at = 0;
    while ((at = result.find(placeholder, at)) != std::string::npos) {
      result.replace(at, placeholder.size(), value);
      // Past the inserted value: a value that holds its own placeholder does not loop.
      at += value.size();
    }
  }
  return result;
}

std::string ConnectorRequest::Expand(std::string_view text) const {
  std::string result = ExpandOnce(text);
  if (result.empty()) result = ExpandOnce(ConnectorRequestTexts::kDefaultTemplate);
  return result;
}

}  // namespace tarvex::netclient
