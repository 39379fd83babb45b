/*
 * Both constructors take their message from the result code catalogue and log last, when the
 * record, if given, is already stored.
 */
#include "netclient/errors/cause_message_exception.h"

#include "foundation/errors/cause_code.h"
#include "foundation/errors/result_code.h"

namespace tarvex::netclient {

using foundation::CauseCode;
using foundation::ResultCode;

namespace {

// A code without catalogue text gives an empty message instead of a failure.
std::string MessageOf(int32_t code) {
  return std::string(ResultCode::GetMessage(code).value_or(""));
}

}  // namespace

CauseMessageException::CauseMessageException()
    : NetClientException(DeferLog{}, MessageOf(CauseCode::kCertificateRejected),
                         ResultCode::kExceptionDefault) {
  WriteToLog();
}

CauseMessageException::CauseMessageException(const foundation::ValueRecord& result)
    : NetClientException(DeferLog{}, MessageOf(result.First), result.First), result_(result) {
  WriteToLog();
}

}  // namespace tarvex::netclient
