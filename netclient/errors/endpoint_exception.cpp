/*
 * Builds an exception from a fixed text and a fixed cause code, and logs it once the base is
 * complete.
 */
#include "netclient/errors/endpoint_exception.h"

#include "foundation/errors/cause_code.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {

EndpointException::EndpointException()
    : NetClientException(DeferLog{}, std::string(NetClientStrings::Text17()),
                         foundation::CauseCode::kEndpointKindUnsupported) {
  WriteToLog();
}

}  // namespace tarvex::netclient
