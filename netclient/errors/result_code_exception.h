#pragma once

#include <cstdint>

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// A protocol failure that carries a cause or result code in Code. Its message is NetClientStrings::Text10();
// building it writes the exception entry and then one error line in the format NetClientStrings::Text11()
// with the code and the code's catalogue text. Its own result code stays ResultCode::kExceptionDefault.
class ResultCodeException : public NetClientException {
 public:
  explicit ResultCodeException(int32_t code);

  int32_t Code() const noexcept { return code_; }

 private:
  int32_t code_;
};

// The record layer names the same exception this way.
using ProtocolCodeException = ResultCodeException;

}  // namespace tarvex::netclient
