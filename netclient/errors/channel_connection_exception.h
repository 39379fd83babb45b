#pragma once

#include <cstdint>
#include <string_view>

#include "netclient/errors/connection_exception.h"

namespace tarvex::netclient {

// A connection failure raised by the stream channel and the session's handshake; same shape as its base.
class ChannelConnectionException : public ConnectionException {
 public:
  ChannelConnectionException(int32_t code, std::string_view text);
};

}  // namespace tarvex::netclient
