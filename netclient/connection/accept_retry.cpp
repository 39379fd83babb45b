/*
 * Decides whether a failed accept may be tried again and how long to wait before that. A thrown
 * error is unpacked to its code and judged by the same rule as a plain one.
 */
#include "netclient/connection/accept_retry.h"

#include <algorithm>
#include <cerrno>

#include <asio/error.hpp>

namespace tarvex::netclient {

bool IsTransientAcceptError(const std::error_code& error) {
  const auto& category = error.category();
  // Asio reports socket errors in its own system category; the values are the errno numbers.
  if (category != asio::error::get_system_category() && category != std::system_category() &&
      category != std::generic_category()) {
    // The same number means something else in another category, so the value is not even looked
    // at.
    return false;
  }
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
      return true;
    default:
      return false;
  }
}

bool IsTransientAcceptError(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return IsTransientAcceptError(e.code());
  } catch (...) {
  }
  return false;
}

std::chrono::milliseconds AcceptBackoff::Next() {
  const auto pause = next_;
  // The pause returned is the one before doubling: 50, 100, 200, 400, 800, then 1000 ms from there
  // on, as 1600 is capped.
  next_ = std::min(next_ * 2, kLongest);
  return pause;
}

}  // namespace tarvex::netclient
