#pragma once

namespace tarvex::app {

// The app's entry: runs the Qt application loop with the app's one window.
struct Program {
  // argv[1], when given, is a URL the app was opened with. A second instance hands it to the running one
  // and ends. Returns when the loop ends.
  static int Main(int argc, char** argv);
};

}  // namespace tarvex::app
