#include "netclient/errors/result_code_exception.h"

#include "foundation/errors/result_code.h"
#include "netclient/errors/net_client_log.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {

ResultCodeException::ResultCodeException(int32_t code)
    : NetClientException(DeferLog{}, std::string(NetClientStrings::Text10()),
                         foundation::ResultCode::kExceptionDefault),
      code_(code) {
  WriteToLog();
  // The entry above carries only the generic message; this line names the code. The gate is tested first so
  // that a dropped line costs no catalogue lookups.
  if (!foundation::Log::IsWritten(foundation::LogLevel::kError)) return;
  NetClientLog::Component().Error(NetClientStrings::Text11(), code,
                                  foundation::ResultCode::GetMessage(code).value_or(std::string_view()));
}

}  // namespace tarvex::netclient
