#pragma once

#include <chrono>
#include <exception>
#include <system_error>

namespace tarvex::netclient {

// Whether a failed accept leaves the listener usable: running out of descriptors (EMFILE, ENFILE), of
// buffers or memory (ENOBUFS, ENOMEM), a client that gave up before it was taken (ECONNABORTED), or an
// interrupted call (EINTR). Any other failure of a listening socket does not heal by itself.
bool IsTransientAcceptError(const std::error_code& error);
// The same for a thrown error: only a std::system_error can be transient.
bool IsTransientAcceptError(const std::exception_ptr& error);

// The pause before the next accept after a transient failure: 50 ms first, doubled on each failure in a
// row up to 1 s, and back to 50 ms after an accept succeeds. Not thread-safe: one accept loop owns one.
class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{50};
  static constexpr std::chrono::milliseconds kLongest{1000};

  // The pause after one more failure.
  std::chrono::milliseconds Next();
  void Reset() { next_ = kFirst; }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

}  // namespace tarvex::netclient
