/*
 * Builds the early-close error; the default constructor only picks the code and leaves message and
 * logging to the other.
 */
#include "netclient/errors/text06_exception.h"

#include "foundation/errors/result_code.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {

Text06Exception::Text06Exception() : Text06Exception(foundation::ResultCode::kExceptionDefault) {}

Text06Exception::Text06Exception(int32_t code)
    : NetClientException(DeferLog{}, std::string(NetClientStrings::Text06()), code) {
  WriteToLog();
}

}  // namespace tarvex::netclient
