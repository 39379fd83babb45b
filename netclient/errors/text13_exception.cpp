/*
 * Wraps an inner failure, moving its pointer into the base before WriteToLog() runs, so the entry
 * is written from a complete exception.
 */
#include "netclient/errors/text13_exception.h"

#include "foundation/errors/result_code.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {

Text13Exception::Text13Exception(std::exception_ptr inner)
    : NetClientException(DeferLog{}, std::string(NetClientStrings::Text13()),
                         foundation::ResultCode::kExceptionDefault, std::move(inner)) {
  WriteToLog();
}

}  // namespace tarvex::netclient
