#pragma once

#include <optional>

#include "foundation/errors/value_record.h"
#include "transport/common/certificate_options.h"

namespace tarvex::netclient {

// The one conversion of an entry's certificate record into the certificate options of a connect.
//
// Record layout: Item is the certificate (FirstData its DER bytes, SecondData their SHA-256, Text its
// subject, FirstTime and SecondTime its validity), First the cause code of the decision, Second the user's
// choice. A choice of 1 or 2 with a certificate pins that certificate (mode kPinned, the hash the SHA-1 of
// the DER bytes, the name its subject). Anything else is strict: no record ever makes a connection accept
// any certificate. The cause is only logged (LoggedValue).
struct CertificateRecord {
  // None for no record.
  static std::optional<transport::CertificateOptions> ToOptions(const std::optional<foundation::ValueRecord>& record);
};

}  // namespace tarvex::netclient
