#pragma once

#include <cstdint>
#include <string>

namespace tarvex::extensions {

// The error a broadcast ends with: code 0 for a clean end, -1 for a failure; the description is shown to
// the user.
struct PlatformError {
  std::string Domain;
  int32_t Code = 0;
  std::string Description;
};

// What the broadcast controller asks of the platform that runs the broadcast.
class BroadcastPlatform {
 public:
  virtual ~BroadcastPlatform() = default;
  // Ends the broadcast with the error; any thread.
  virtual void FinishBroadcastWithError(const PlatformError& error) = 0;
};

}  // namespace tarvex::extensions
