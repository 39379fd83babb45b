#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// A connection failure with a cause or result code. Its message is the given text followed directly by the
// code's catalogue text; its result code and Code are the code. Logged when built.
class ConnectionException : public NetClientException {
 public:
  ConnectionException(int32_t code, std::string_view text);
  // The text is NetClientStrings::Text08().
  explicit ConnectionException(int32_t code);

  int32_t Code() const noexcept { return code_; }

 protected:
  ConnectionException(DeferLog, int32_t code, std::string_view text);

 private:
  int32_t code_;
};

}  // namespace tarvex::netclient
