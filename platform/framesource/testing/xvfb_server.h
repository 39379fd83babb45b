#pragma once

#include <sys/types.h>

#include <string>

namespace tarvex::platform::testing_support {

// An Xvfb server of a test's own, with a black root window. Xvfb picks a free display number itself and
// writes it to a pipe (-displayfd), so tests running at once never meet. Stopped by the destructor.
class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer();

  // Starts Xvfb with one screen ("320x240x24"); false when it cannot be started or names no display in 20 s.
  bool Start(const std::string& screen);
  // ":N" once started.
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace tarvex::platform::testing_support
