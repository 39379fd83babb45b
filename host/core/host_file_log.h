#pragma once

#include <memory>
#include <optional>

#include "foundation/logging/log_sink.h"
#include "foundation/platform/ios_environment.h"
#include "host/core/log_message_template.h"

namespace tarvex::host {

// Connects the environment's file log to HostLogWriter: the environment's log names pick the file
// families (its first name is the upload extension's, its second the app's).
class HostFileLog {
 public:
  // The family of an environment log name; none for a name the environment does not use.
  static std::optional<LogMessageTemplate> TemplateFor(const std::string& logName);
  // Opens a writer for the request: the writer, or the downstream sink when the log cannot be opened.
  static std::shared_ptr<foundation::LogSink> Open(const foundation::IosEnvironment::FileLogRequest& request);
  // Makes Open the environment's file log factory.
  static void Install();
};

}  // namespace tarvex::host
