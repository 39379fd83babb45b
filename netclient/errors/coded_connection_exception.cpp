/*
 * Passes an empty text to the base and logs only once the detail is stored.
 */
#include "netclient/errors/coded_connection_exception.h"

namespace tarvex::netclient {

CodedConnectionException::CodedConnectionException(int32_t detail, int32_t code)
    : ConnectionException(DeferLog{}, code, std::string_view()), detail_(detail) {
  WriteToLog();
}

}  // namespace tarvex::netclient
