/*
 * Moves the finished message into the base with the default result code, then writes the single
 * entry.
 */
#include "netclient/errors/handshake_exception.h"

#include "foundation/errors/result_code.h"

namespace tarvex::netclient {

HandshakeException::HandshakeException(std::string message)
    : NetClientException(DeferLog{}, std::move(message), foundation::ResultCode::kExceptionDefault) {
  WriteToLog();
}

}  // namespace tarvex::netclient
