/*
 * Builds the refused-access error; the default constructor delegates to the one taking a code, so
 * WriteToLog() runs once.
 */
#include "netclient/errors/text02_exception.h"

#include "foundation/errors/result_code.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {

Text02Exception::Text02Exception() : Text02Exception(foundation::ResultCode::kExceptionDefault) {}

Text02Exception::Text02Exception(int32_t code)
    : NetClientException(DeferLog{}, std::string(NetClientStrings::Text02()), code) {
  WriteToLog();
}

}  // namespace tarvex::netclient
