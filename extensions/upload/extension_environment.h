#pragma once

#include <memory>

#include "extensions/upload/broadcast_host_session.h"
#include "extensions/upload/broadcast_store.h"

namespace tarvex::foundation {
class IosEnvironment;
}

namespace tarvex::extensions {

class SampleHandler;

// What one broadcast of the extension process runs on: a new environment for the extension, the host
// core's shared store of the process (made by the first broadcast: host mode 2, 7, quality preset 0, saving
// a fresh copy, and saving every settled settings change), and the host sessions made over that
// environment.
class ExtensionEnvironment {
 public:
  static constexpr int32_t kHostMode = 2;
  static constexpr int32_t kSecondHostOption = 7;

  // Initializes the environment for the extension and the shared store; throws what they throw.
  static std::shared_ptr<ExtensionEnvironment> Prepare();

  const std::shared_ptr<foundation::IosEnvironment>& Environment() const { return environment_; }
  // The broadcast's status and settings over the shared store.
  std::shared_ptr<BroadcastStore> Store() const;
  // A host session over this environment that reports to the handler (made with std::make_shared).
  std::shared_ptr<BroadcastHostSession> CreateHostSession(SampleHandler& handler) const;

 private:
  explicit ExtensionEnvironment(std::shared_ptr<foundation::IosEnvironment> environment)
      : environment_(std::move(environment)) {}
  std::shared_ptr<foundation::IosEnvironment> environment_;
};

}  // namespace tarvex::extensions
