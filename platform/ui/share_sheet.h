#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tarvex::platform {

// Where a share request points from, in window coordinates; only layouts that show it as a popover use it.
struct ShareAnchor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One file to hand to the user's desktop.
struct ShareRequest {
  std::string title;
  std::string file;
  std::optional<ShareAnchor> anchor;
};

// Hands one file over to the user. Share returns at once; `done` runs once, later, on the UI thread, when
// the hand-over is over, with false when nothing took the file (the caller then tells the user where it
// is). Called on the UI thread.
class ShareSheet {
 public:
  virtual ~ShareSheet() = default;
  virtual void Share(const ShareRequest& request, std::function<void(bool handedOver)> done) = 0;
};

}  // namespace tarvex::platform
