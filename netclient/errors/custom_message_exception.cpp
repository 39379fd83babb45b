/*
 * Takes over the caller's message unchanged, pairs it with the default result code and then logs
 * itself.
 */
#include "netclient/errors/custom_message_exception.h"

#include "foundation/errors/result_code.h"

namespace tarvex::netclient {

CustomMessageException::CustomMessageException(std::string message)
    : NetClientException(DeferLog{}, std::move(message), foundation::ResultCode::kExceptionDefault) {
  WriteToLog();
}

}  // namespace tarvex::netclient
