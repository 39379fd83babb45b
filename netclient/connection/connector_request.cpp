#include "netclient/connection/connector_request.h"

#include "netclient/connection/role_names.h"

namespace tarvex::netclient {

void ConnectorRequest::SetValue(std::string_view name, std::string value) {
  std::string key;
  key.append(ConnectorRequestTexts::kDelimiter).append(name).append(ConnectorRequestTexts::kDelimiter);
  values_[std::move(key)] = std::move(value);
}

namespace {

// The placeholders this host fills; an item naming one of them that has no value is left out.
constexpr std::string_view kKnownNames[] = {ConnectorRequestTexts::kScheme, ConnectorRequestTexts::kOptions,
                                            ConnectorRequestTexts::kPort, ConnectorRequestTexts::kExtra};

}  // namespace

bool ConnectorRequest::HasUnsetPlaceholder(std::string_view item) const {
  for (const auto name : kKnownNames) {
    std::string placeholder;
    placeholder.append(ConnectorRequestTexts::kDelimiter).append(name).append(ConnectorRequestTexts::kDelimiter);
    if (item.find(placeholder) != std::string_view::npos && !values_.count(placeholder)) return true;
  }
  return false;
}

std::string ConnectorRequest::ExpandOnce(std::string_view text) const {
  // Item by item (items are separated by spaces): a peer must never read a placeholder's own name as its
  // value, so an item whose placeholder has no value goes out not at all.
  std::string result;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(start, end - start);
    if (!item.empty() && !HasUnsetPlaceholder(item)) {
      if (!result.empty()) result.push_back(' ');
      result += ExpandItem(item);
    }
    start = end + 1;
  }
  return result;
}

std::string ConnectorRequest::ExpandItem(std::string_view item) const {
  std::string result(item);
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
