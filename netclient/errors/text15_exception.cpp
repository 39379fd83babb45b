/*
 * Passes false to the base and makes no WriteToLog() call, so construction leaves no log entry.
 */
#include "netclient/errors/text15_exception.h"

#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {

Text15Exception::Text15Exception() : NetClientException(std::string(NetClientStrings::Text15()), false) {}

}  // namespace tarvex::netclient
