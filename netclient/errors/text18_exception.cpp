/*
 * Builds the refused-request error, choosing the formatting helper by whether a detail is given,
 * and logs it once the base is complete.
 */
#include "netclient/errors/text18_exception.h"

#include "foundation/errors/result_code.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {

Text18Exception::Text18Exception()
    : NetClientException(DeferLog{}, FormatWithoutDetail(NetClientStrings::Text18()),
                         foundation::ResultCode::kExceptionDefault) {
  WriteToLog();
}

// In English, the detail "busy" gives "The peer refused the request. busy".
Text18Exception::Text18Exception(std::string_view detail)
    : NetClientException(DeferLog{}, FormatWithDetail(NetClientStrings::Text18(), detail),
                         foundation::ResultCode::kExceptionDefault) {
  WriteToLog();
}

}  // namespace tarvex::netclient
