#pragma once

#include <cstdint>

namespace tarvex::transport {

// The cause code of a socket error given by its Windows Sockets number (see SocketErrorNumber):
// 10048 address in use; 10050, 10051, 10060, 10064, 10065, 10091 network unreachable; 10061 connection
// refused; 11001, 11002, 11004 host not found; anything else the generic failure 0x80004005.
int32_t SocketErrorToCause(int32_t socketError);

}  // namespace tarvex::transport
