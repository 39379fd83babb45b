/*
 * Offers two messages under the default result code, a fixed one and one filled with a detail, and
 * logs after the base is built.
 */
#include "netclient/errors/message_format_exception.h"

#include "foundation/errors/result_code.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {

MessageFormatException::MessageFormatException()
    : NetClientException(DeferLog{}, std::string(NetClientStrings::Text04()),
                         foundation::ResultCode::kExceptionDefault) {
  WriteToLog();
}

// The detail goes in as an argument, so braces in it stay plain characters.
MessageFormatException::MessageFormatException(std::string_view detail)
    : NetClientException(DeferLog{}, FormatWithDetail(NetClientStrings::Text05(), detail),
                         foundation::ResultCode::kExceptionDefault) {
  WriteToLog();
}

}  // namespace tarvex::netclient
