/*
 * Declares a log sink that stores what it receives in memory. The overridden methods append
 * through Add, and Lines and Texts hand out copies, so results taken earlier do not change when
 * more lines arrive or Clear runs.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/logging/log_level.h"
#include "foundation/logging/log_sink.h"

namespace tarvex::foundation {

// A sink for tests: keeps every line it receives, rendered, with its member and component.
class RecordingLogSink final : public LogSink {
 public:
  enum class Member { kError, kDebug, kInfo, kWarning, kException };

  struct Line {
    Member member;
    std::string component;
    // The format before its arguments are filled in; empty for exceptions.
    std::string format;
    std::string text;
  };

  void Error(std::string_view component, int32_t, std::string_view format, LogArguments args) override;
  void Debug(std::string_view component, int32_t, std::string_view format, LogArguments args) override;
  void Info(std::string_view component, int32_t, std::string_view format, LogArguments args) override;
  void Warning(std::string_view component, int32_t, std::string_view format, LogArguments args) override;
  void Exception(std::string_view component, int32_t, const std::exception& exception) override;

  std::vector<Line> Lines() const;
  std::vector<std::string> Texts() const;
  void Clear();

 private:
  void Add(Member member, std::string_view component, std::string_view format, std::string text);

  // Guards lines_; mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace tarvex::foundation
