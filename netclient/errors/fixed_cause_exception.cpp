/*
 * Uses one cause code twice, for the message lookup and as the result code, which sets it apart
 * from a CauseMessageException built without a record.
 */
#include "netclient/errors/fixed_cause_exception.h"

#include "foundation/errors/cause_code.h"
#include "foundation/errors/result_code.h"

namespace tarvex::netclient {

using foundation::CauseCode;
using foundation::ResultCode;

FixedCauseException::FixedCauseException()
    : NetClientException(DeferLog{},
                         std::string(ResultCode::GetMessage(CauseCode::kCertificateRejected).value_or("")),
                         CauseCode::kCertificateRejected) {
  WriteToLog();
}

}  // namespace tarvex::netclient
