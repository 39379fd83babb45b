#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tarvex::extensions {

// How a broadcast is to be recorded: the length of one uploaded clip, in seconds.
struct BroadcastConfiguration {
  double ClipDuration = 0;
};

// Why a setup request was cancelled.
struct SetupError {
  std::string Domain;
  int64_t Code = 0;
  std::map<std::string, std::string> UserInfo;
};

// What the setup extension answers its request through: complete it with the broadcast's address, its
// configuration and the setup information, or cancel it with an error.
class ExtensionContext {
 public:
  virtual ~ExtensionContext() = default;
  virtual void CompleteRequest(const std::string& broadcastUrl, const BroadcastConfiguration& configuration,
                               const std::map<std::string, std::string>& setupInfo) = 0;
  virtual void CancelRequest(const SetupError& error) = 0;
};

}  // namespace tarvex::extensions
