/*
 * Turns an error code into a Windows Sockets number in two steps: the category picks a table, then
 * the value picks the entry. The category has to come first because the same integer means
 * different things in different categories. Whatever no table covers becomes -1, so
 * ThrowSocketError sends the original error along with the number and the detail is not lost.
 */
#include "transport/common/socket_error_number.h"

#include <cerrno>

#include <asio/error.hpp>

#include "transport/common/transport_exceptions.h"

namespace tarvex::transport {
namespace {

// Takes a bare errno value, so the caller must already know that the category uses errno
// numbering. EPIPE and ESHUTDOWN both give 10058, so the number cannot be turned back into one
// errno.
int32_t FromErrno(int value) {
  switch (value) {
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
      return 10024;
    case EAGAIN:
      return 10035;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return socket_error::kAddressInUse;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return socket_error::kNetworkDown;
    case ENETUNREACH:
      return socket_error::kNetworkUnreachable;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
      return socket_error::kConnectionReset;
    case ENOBUFS:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case EPIPE:
    case ESHUTDOWN:
      return 10058;
    case ETOOMANYREFS:
      return 10059;
    case ETIMEDOUT:
      return socket_error::kTimedOut;
    case ECONNREFUSED:
      return socket_error::kConnectionRefused;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return socket_error::kHostDown;
    case EHOSTUNREACH:
      return socket_error::kHostUnreachable;
    case ECANCELED:
      return socket_error::kOperationAborted;
    default:
      return socket_error::kGeneric;
  }
}

}  // namespace

int32_t SocketErrorNumber(const std::error_code& error) {
  // Success leaves here, whatever its category; further down, a value of 0 would match no case and
  // come out as -1.
  if (!error) return 0;
  const auto& category = error.category();
  // Kept apart from errno because the small values overlap: on Linux no_data and EINTR are both 4,
  // and the errno table would report 10004 instead of 11004.
  if (category == asio::error::get_netdb_category()) {
    switch (error.value()) {
      case asio::error::host_not_found:
        return socket_error::kHostNotFound;
      case asio::error::host_not_found_try_again:
        return socket_error::kTryAgain;
      case asio::error::no_recovery:
        return socket_error::kNoRecovery;
      case asio::error::no_data:
        return socket_error::kNoData;
      default:
        return socket_error::kGeneric;
    }
  }
  // The generic category is accepted too, since on POSIX its values are errno numbers like those
  // of the system category.
  if (category == asio::error::get_system_category() || category == std::system_category() ||
      category == std::generic_category()) {
    // On POSIX the resolver's addrinfo errors share the system category, with negative values.
    if (error == asio::error::service_not_found) return 10109;
    if (error == asio::error::socket_type_not_supported) return 10044;
    return FromErrno(error.value());
  }
  // Errors of other categories end here, such as asio's end-of-file, whose value is not an errno.
  return socket_error::kGeneric;
}

void ThrowSocketError(const std::error_code& error) {
  throw SocketException(SocketErrorNumber(error), error);
}

}  // namespace tarvex::transport
