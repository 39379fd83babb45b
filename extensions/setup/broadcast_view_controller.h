#pragma once

#include "extensions/setup/extension_context.h"

namespace tarvex::extensions {

// The setup extension's one view: empty, with the two answers to the setup request. Nothing in the
// system calls them; the app starts broadcasts through its launcher, which goes straight to the upload
// extension.
class BroadcastViewController {
 public:
  static constexpr const char* kSetupBroadcastUrl = "tarvex://broadcast";
  static constexpr const char* kSetupInfoKeyA = "broadcastName";
  static constexpr const char* kSetupInfoValueA = "Tarvex";
  static constexpr const char* kSetupInfoKeyB = "broadcastSource";
  static constexpr const char* kSetupInfoValueB = "screen";
  static constexpr const char* kSetupErrorDomain = "tarvex.setup";
  static constexpr double kClipDurationSeconds = 5.0;
  static constexpr int64_t kCancelCode = -1;

  // The context is not owned and must outlive the controller; null makes both answers do nothing.
  explicit BroadcastViewController(ExtensionContext* context) : context_(context) {}

  void UserDidFinishSetup();
  void UserDidCancelSetup();

 private:
  ExtensionContext* context_;
};

}  // namespace tarvex::extensions
