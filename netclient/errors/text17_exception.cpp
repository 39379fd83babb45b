/*
 * Builds the unsupported-endpoint error, copying its text in the culture in force at that moment;
 * later culture changes leave the message alone.
 */
#include "netclient/errors/text17_exception.h"

#include "foundation/errors/result_code.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {

Text17Exception::Text17Exception()
    : NetClientException(DeferLog{}, std::string(NetClientStrings::Text17()),
                         foundation::ResultCode::kExceptionDefault) {
  WriteToLog();
}

}  // namespace tarvex::netclient
