/*
 * Reports the outcome of broadcast setup to the context: finishing completes the request with a
 * fixed URL, clip duration and info map, cancelling passes an error, and without a context neither
 * does anything.
 */
#include "extensions/setup/broadcast_view_controller.h"

namespace tarvex::extensions {

void BroadcastViewController::UserDidFinishSetup() {
  if (!context_) return;
  const std::map<std::string, std::string> setupInfo{{kSetupInfoKeyA, kSetupInfoValueA},
                                                     {kSetupInfoKeyB, kSetupInfoValueB}};
  context_->CompleteRequest(kSetupBroadcastUrl, BroadcastConfiguration{kClipDurationSeconds}, setupInfo);
}

void BroadcastViewController::UserDidCancelSetup() {
  if (!context_) return;
  context_->CancelRequest(SetupError{kSetupErrorDomain, kCancelCode, {}});
}

}  // namespace tarvex::extensions
