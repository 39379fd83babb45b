/*
 * Looks for a program by walking the folders of PATH in order, stopping at the first that holds an
 * executable entry of that name.
 */
#include "platform/framesource/testing/outside_tool.h"

#include <unistd.h>

namespace tarvex::platform::testing_support {

bool ToolOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  size_t start = 0;
  for (;;) {
    size_t end = folders.find(':', start);
    // For "/usr/bin:/bin" the first colon is at 8, so the next folder starts at 9 and runs to the
    // end.
    std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace tarvex::platform::testing_support
