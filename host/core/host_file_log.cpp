/*
 * Translates a log request of the environment into an opened HostLogWriter. Names are mapped to
 * file families first, and the sizes, folder and downstream sink are handed on unchanged.
 */
#include "host/core/host_file_log.h"

#include <stdexcept>

#include "host/core/host_log_writer.h"

namespace tarvex::host {

using foundation::IosEnvironment;

// The numbering crosses over: the environment's second name gives the First family and its first
// name the Second.
std::optional<LogMessageTemplate> HostFileLog::TemplateFor(const std::string& logName) {
  if (logName == IosEnvironment::kSecondLogName) return LogMessageTemplate::First;
  if (logName == IosEnvironment::kFirstLogName) return LogMessageTemplate::Second;
  return std::nullopt;
}

std::shared_ptr<foundation::LogSink> HostFileLog::Open(const IosEnvironment::FileLogRequest& request) {
  const std::optional<LogMessageTemplate> own = TemplateFor(request.ownName);
  // Both names are checked before a writer exists, so a wrong one touches no file.
  if (!own) throw std::invalid_argument("unknown log name");
  std::optional<LogMessageTemplate> companion;
  if (request.companionName) {
    companion = TemplateFor(*request.companionName);
    if (!companion) throw std::invalid_argument("unknown companion log name");
  }
  // Has to be shared, because the writer returns itself through shared_from_this.
  auto writer = std::make_shared<HostLogWriter>();
  return writer->Open(*own, std::move(companion), request.folder.string(), request.bufferBytes, request.fileBytes,
                      request.totalBytes, request.downstream);
}

void HostFileLog::Install() { IosEnvironment::SetFileLogFactory(&HostFileLog::Open); }

}  // namespace tarvex::host
