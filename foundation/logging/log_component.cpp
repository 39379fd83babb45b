/*
 * Carries lines that passed their level and category gates to the current sink. Emit is the common
 * path: it joins an optional prefix to the format, picks the sink member for the level and
 * swallows whatever is thrown. HexDump does its own gating and then sends each of its lines
 * through Emit, while Exception calls the sink directly under its own try block.
 */
#include "foundation/logging/log_component.h"

#include <algorithm>
#include <string>

namespace tarvex::foundation {

LogComponent::LogComponent(std::string name) : name_(std::move(name)) {}

void LogComponent::Emit(LogLevel level, std::string_view prefix, std::string_view format,
                        LogArguments args) const noexcept {
  // The function is noexcept, so an exception leaving it would end the process. The try block
  // therefore also covers fetching the sink and allocating the joined string.
  try {
    LogSink& sink = Log::Sink();
    const int32_t threadId = Log::CurrentThreadId();
    std::string joined;
    if (!prefix.empty()) {
      joined.reserve(prefix.size() + format.size());
      joined.append(prefix).append(format);
      // From here format views joined, which is declared outside this block so that it is still
      // alive when the sink is called.
      format = joined;
    }
    switch (level) {
      case LogLevel::kError:
        sink.Error(name_, threadId, format, args);
        break;
      case LogLevel::kWarning:
        sink.Warning(name_, threadId, format, args);
        break;
      case LogLevel::kInfo:
        sink.Info(name_, threadId, format, args);
        break;
      case LogLevel::kDebug:
      case LogLevel::kOff:
        sink.Debug(name_, threadId, format, args);
        break;
    }
  } catch (...) {
    // A failing sink must never break the code that logged.
  }
}

void LogComponent::Exception(const std::exception& exception) const {
  if (!Log::IsWritten(LogLevel::kError)) return;
  try {
    Log::Sink().Exception(name_, Log::CurrentThreadId(), exception);
  } catch (...) {
  }
}

void LogComponent::HexDump(LogCategory category, std::string_view caption, std::span<const uint8_t> bytes,
                           int32_t offset, int32_t count) const {
  if (!Log::IsWritten(LogLevel::kDebug, category)) return;
  // An offset outside the buffer leaves 0 bytes available, so only the header is written. Offset
  // 17 in 20 bytes leaves 3, and a count of -1 then becomes 3.
  const int64_t available = (offset < 0 || static_cast<size_t>(offset) > bytes.size())
                                ? 0
                                : static_cast<int64_t>(bytes.size()) - offset;
  if (count == -1 || count > available) count = static_cast<int32_t>(available);

  const LogArgument header[] = {LogArgument(caption), LogArgument(count)};
  Emit(LogLevel::kDebug, {}, "{0} ({1} bytes)", header);
  if (count < 1) return;

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  for (int32_t i = 0; i < count; i += 16) {
    line.clear();
    const int32_t n = std::min(16, count - i);
    for (int32_t j = 0; j < n; ++j) {
      const uint8_t b = bytes[static_cast<size_t>(offset + i + j)];
      line.push_back(kHex[b >> 4]);
      line.push_back(kHex[b & 0xF]);
      line.push_back(' ');
    }
    // The argument views line, whose storage the next pass reuses. That works because Emit has
    // returned before line is cleared.
    const LogArgument lineArg[] = {LogArgument(std::string_view(line))};
    Emit(LogLevel::kDebug, {}, "{0}", lineArg);
  }
}

}  // namespace tarvex::foundation
