/*
 * Builds the timed-out-request error; each constructor formats the text itself, in the culture
 * then in force, and logs as its last step.
 */
#include "netclient/errors/text20_exception.h"

#include "foundation/errors/result_code.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {

Text20Exception::Text20Exception()
    : NetClientException(DeferLog{}, FormatWithoutDetail(NetClientStrings::Text20()),
                         foundation::ResultCode::kExceptionDefault) {
  WriteToLog();
}

// In English, the detail "30 s" gives "The request timed out. 30 s".
Text20Exception::Text20Exception(std::string_view detail)
    : NetClientException(DeferLog{}, FormatWithDetail(NetClientStrings::Text20(), detail),
                         foundation::ResultCode::kExceptionDefault) {
  WriteToLog();
}

}  // namespace tarvex::netclient
