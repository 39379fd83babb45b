/*
 * Joins a text and the catalogue text into the message, with one constructor that leaves logging
 * to subclasses and two that log.
 */
#include "netclient/errors/connection_exception.h"

#include "foundation/errors/result_code.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {
namespace {

// No separator is added, so the text must bring its own, as "t: " does; a code without catalogue
// text leaves the given text alone.
std::string CodeMessage(int32_t code, std::string_view text) {
  std::string message(text);
  message += foundation::ResultCode::GetMessage(code).value_or(std::string_view());
  return message;
}

}  // namespace

ConnectionException::ConnectionException(int32_t code, std::string_view text)
    : ConnectionException(DeferLog{}, code, text) {
  WriteToLog();
}

// The constructor it delegates to already logs; logging here too would write a second entry.
ConnectionException::ConnectionException(int32_t code)
    : ConnectionException(code, NetClientStrings::Text08()) {}

ConnectionException::ConnectionException(DeferLog, int32_t code, std::string_view text)
    : NetClientException(DeferLog{}, CodeMessage(code, text), code), code_(code) {}

}  // namespace tarvex::netclient
