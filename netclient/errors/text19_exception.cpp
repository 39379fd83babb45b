/*
 * Builds the unsupported-request error; both constructors fill the format before the base is
 * built, so the logged message has no raw placeholder.
 */
#include "netclient/errors/text19_exception.h"

#include "foundation/errors/result_code.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {

Text19Exception::Text19Exception()
    : NetClientException(DeferLog{}, FormatWithoutDetail(NetClientStrings::Text19()),
                         foundation::ResultCode::kExceptionDefault) {
  WriteToLog();
}

// In English, the detail "resize" gives "The request is not supported. resize".
Text19Exception::Text19Exception(std::string_view detail)
    : NetClientException(DeferLog{}, FormatWithDetail(NetClientStrings::Text19(), detail),
                         foundation::ResultCode::kExceptionDefault) {
  WriteToLog();
}

}  // namespace tarvex::netclient
