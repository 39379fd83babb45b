#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tarvex::netclient {

// The request-text template of the connector controller and its placeholder values. A copy is made for
// each attempt; the copy's text form is the attempt's request text. Not thread-safe: the controller guards
// its own instance with its lock.
class ConnectorRequest {
 public:
  ConnectorRequest() = default;
  ConnectorRequest(const ConnectorRequest& other) = default;
  ConnectorRequest& operator=(const ConnectorRequest& other) = default;

  const std::string& Template() const { return template_; }
  void SetTemplate(std::string text) { template_ = std::move(text); }

  // Stores value under the placeholder D + name + D (ConnectorRequestTexts::kDelimiter); a later set of the
  // same name replaces it.
  void SetValue(std::string_view name, std::string value);
  // Replaces every placeholder in text by its value (placeholders in key order). The text is read as items
  // separated by spaces: an item naming a placeholder of this host (scheme, options, port, extra) that has no
  // value is left out, and the items kept are joined by one space. An empty text or an empty result gives the
  // expansion of the built-in default template instead, once.
  std::string Expand(std::string_view text) const;
  // Expand(Template()).
  std::string ToString() const { return Expand(template_); }

 private:
  std::string ExpandOnce(std::string_view text) const;
  std::string ExpandItem(std::string_view item) const;
  bool HasUnsetPlaceholder(std::string_view item) const;

  std::map<std::string, std::string> values_;
  std::string template_;
};

}  // namespace tarvex::netclient
