#pragma once

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// A rejected server certificate: the catalogue text of CauseCode::kCertificateRejected (0xC004C030) as
// message and that cause as result code. Logged when built.
class FixedCauseException : public NetClientException {
 public:
  FixedCauseException();
};

}  // namespace tarvex::netclient
