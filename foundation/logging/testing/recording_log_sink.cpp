/*
 * Turns each sink call into one stored line that tests can read back later. The level methods
 * render the text first and pass it to Add, which takes the lock just for the append. Readers take
 * the same lock and get copies, so a test can inspect them while other threads still log.
 */
#include "foundation/logging/testing/recording_log_sink.h"

namespace tarvex::foundation {

void RecordingLogSink::Error(std::string_view component, int32_t, std::string_view format,
                             LogArguments args) {
  Add(Member::kError, component, format, FormatLogText(format, args));
}
void RecordingLogSink::Debug(std::string_view component, int32_t, std::string_view format,
                             LogArguments args) {
  Add(Member::kDebug, component, format, FormatLogText(format, args));
}
void RecordingLogSink::Info(std::string_view component, int32_t, std::string_view format, LogArguments args) {
  Add(Member::kInfo, component, format, FormatLogText(format, args));
}
void RecordingLogSink::Warning(std::string_view component, int32_t, std::string_view format,
                               LogArguments args) {
  Add(Member::kWarning, component, format, FormatLogText(format, args));
}
void RecordingLogSink::Exception(std::string_view component, int32_t, const std::exception& exception) {
  // An exception has no format string, so that field stays empty and what() becomes the text.
  Add(Member::kException, component, {}, exception.what());
}

std::vector<RecordingLogSink::Line> RecordingLogSink::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> RecordingLogSink::Texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  texts.reserve(lines_.size());
  for (const Line& line : lines_) texts.push_back(line.text);
  // Rendered texts in order of arrival, which lets a test compare a whole run with one expected
  // list.
  return texts;
}

void RecordingLogSink::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void RecordingLogSink::Add(Member member, std::string_view component, std::string_view format,
                           std::string text) {
  std::lock_guard lock(mutex_);
  // The component and format arrive as views that may end with the call, so the line keeps its own
  // strings.
  lines_.push_back(Line{member, std::string(component), std::string(format), std::move(text)});
}

}  // namespace tarvex::foundation
