#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvex::transport {

// The lines of one header block in arrival order, each with the CR/LF bytes it ended with.
using HttpHeaderLines = std::vector<std::string>;
// The values given for one header name, in arrival order.
using HttpHeaderValues = std::vector<std::string>;

// Header values by name. Names are stored lower-cased and looked up the same way, so they compare
// without regard to letter case.
class HttpHeaderMap {
 public:
  HttpHeaderMap();

  void Add(std::string_view name, std::string value);
  // The values under the name, or nullptr when it is absent.
  const HttpHeaderValues* Find(std::string_view name) const;
  std::size_t Size() const { return values_.size(); }

  static std::string Normalize(std::string_view name);

 private:
  std::unordered_map<std::string, HttpHeaderValues> values_;
};

}  // namespace tarvex::transport
