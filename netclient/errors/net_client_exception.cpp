/*
 * Passes message, inner exception and code to the common base and logs the result on request.
 * While a base constructor runs, the object still has the base's type, so a subclass that wants
 * its own type and fields in the entry uses the DeferLog constructor and calls WriteToLog in its
 * own body.
 */
#include "netclient/errors/net_client_exception.h"

#include "foundation/logging/log_argument.h"
#include "netclient/errors/net_client_log.h"

namespace tarvex::netclient {

NetClientException::NetClientException(std::string message, bool log) : ExceptionBase(std::move(message)) {
  if (log) WriteToLog();
}

NetClientException::NetClientException(std::string message, int32_t code, bool log)
    : ExceptionBase(std::move(message), nullptr, code) {
  if (log) WriteToLog();
}

NetClientException::NetClientException(std::string message, std::exception_ptr inner, bool log)
    : ExceptionBase(std::move(message), std::move(inner)) {
  if (log) WriteToLog();
}

NetClientException::NetClientException(DeferLog, std::string message, int32_t code, std::exception_ptr inner)
    : ExceptionBase(std::move(message), std::move(inner), code) {}

// Being noexcept, it would end the program if an exception escaped from the logging call.
void NetClientException::WriteToLog() const noexcept {
  NetClientLog::Component().Exception(*this);
}

std::string NetClientException::FormatWithDetail(std::string_view format, std::string_view detail) {
  const foundation::LogArgument args[] = {foundation::LogArgument(detail)};
  return foundation::FormatLogText(format, args);
}

// With an empty detail, a format such as "Refused: {0}" first gives "Refused: " and then, with the
// blank removed, "Refused:". A result of nothing but blanks ends up empty.
std::string NetClientException::FormatWithoutDetail(std::string_view format) {
  std::string text = FormatWithDetail(format, std::string_view());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace tarvex::netclient
