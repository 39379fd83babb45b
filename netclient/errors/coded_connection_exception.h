#pragma once

#include <cstdint>

#include "netclient/errors/connection_exception.h"

namespace tarvex::netclient {

// A connection failure whose message is the code's catalogue text alone, with a second code beside it.
class CodedConnectionException : public ConnectionException {
 public:
  CodedConnectionException(int32_t detail, int32_t code);

  int32_t Detail() const noexcept { return detail_; }

 private:
  int32_t detail_;
};

}  // namespace tarvex::netclient
