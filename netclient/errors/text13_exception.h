#pragma once

#include <exception>

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// Wraps an inner failure under NetClientStrings::Text13(). Logged when built.
class Text13Exception : public NetClientException {
 public:
  explicit Text13Exception(std::exception_ptr inner);
};

}  // namespace tarvex::netclient
