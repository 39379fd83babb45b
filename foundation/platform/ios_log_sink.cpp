/*
 * Turns each log call into one system log entry. The level methods differ only in the priority
 * number they pass to Write, which formats the caller's text, wraps it with thread id and
 * component, and hands the message and priority fields to the shared SystemLog. Exception first
 * flattens the exception and its nested causes into a text and then takes the same path at
 * priority 3. Failures are swallowed at both stages, so logging can't disturb the caller.
 */
#include "foundation/platform/ios_log_sink.h"

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "foundation/errors/exception_base.h"

namespace tarvex::foundation {
namespace {

std::string TypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so it is released with free and not delete. If
  // demangling fails, the raw name is used.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::exception_ptr InnerOf(const std::exception& exception) {
  // ExceptionBase keeps its own inner exception; others can carry one only by also deriving from
  // std::nested_exception, as std::throw_with_nested arranges.
  if (const auto* base = dynamic_cast<const ExceptionBase*>(&exception)) return base->Inner();
  if (const auto* holder = dynamic_cast<const std::nested_exception*>(&exception))
    return holder->nested_ptr();
  return nullptr;
}

// What stands in for a trace: the exception's type, then each inner exception's type and message.
std::string TraceText(const std::exception& exception) {
  std::string trace = TypeName(typeid(exception));
  std::exception_ptr inner = InnerOf(exception);
  // Bounded, in case an exception is (indirectly) its own inner one.
  for (int depth = 0; inner && depth < 16; ++depth) {
    try {
      // An exception_ptr can't be inspected directly; rethrowing is how its type and message are
      // reached.
      std::rethrow_exception(inner);
    } catch (const std::exception& e) {
      trace += "\n ---> " + TypeName(typeid(e)) + ": " + e.what();
      // Overwriting inner here is fine because the running handler keeps e alive.
      inner = InnerOf(e);
    } catch (...) {
      trace += "\n ---> (unknown exception)";
      inner = nullptr;
    }
  }
  return trace;
}

}  // namespace

IosLogSink::IosLogSink(std::shared_ptr<platform::SystemLog> systemLog)
    : systemLog_(systemLog ? std::move(systemLog) : std::make_shared<platform::SystemLog>()) {}

std::string_view IosLogSink::LevelText(int32_t priority) {
  static constexpr std::array<std::string_view, 8> kTexts = {"0", "1", "2", "3", "4", "5", "6", "7"};
  // The range is checked before the cast, since a negative priority would become a huge index.
  return priority >= 0 && priority < 8 ? kTexts[static_cast<size_t>(priority)] : kTexts[6];
}

void IosLogSink::Error(std::string_view component, int32_t threadId, std::string_view format,
                       LogArguments args) {
  Write(3, component, threadId, format, args);
}

void IosLogSink::Debug(std::string_view component, int32_t threadId, std::string_view format,
                       LogArguments args) {
  Write(7, component, threadId, format, args);
}

void IosLogSink::Info(std::string_view component, int32_t threadId, std::string_view format,
                      LogArguments args) {
  Write(6, component, threadId, format, args);
}

void IosLogSink::Warning(std::string_view component, int32_t threadId, std::string_view format,
                         LogArguments args) {
  Write(4, component, threadId, format, args);
}

void IosLogSink::Exception(std::string_view component, int32_t threadId, const std::exception& exception) {
  // Write catches its own failures, but building the trace allocates before Write is entered.
  try {
    const std::string trace = TraceText(exception);
    const LogArgument args[] = {LogArgument(exception.what()), LogArgument(std::string_view(trace))};
    Write(3, component, threadId, "Exception: {0}\n{1}", args);
  } catch (...) {
  }
}

void IosLogSink::Write(int32_t priority, std::string_view component, int32_t threadId,
                       std::string_view format, LogArguments args) noexcept {
  try {
    const std::string text = FormatLogText(format, args);
    const LogArgument lineArgs[] = {LogArgument(threadId), LogArgument(component),
                                    LogArgument(std::string_view(text))};
    // The finished text goes in as an argument, so braces inside it are not expanded a second
    // time.
    const std::string line = FormatLogText("[{0}] {1}: {2}", lineArgs);
    const platform::SystemLogField fields[] = {{"MESSAGE", line}, {"PRIORITY", LevelText(priority)}};
    systemLog_->Send(fields);
  } catch (...) {
    // Out of memory while formatting: the line is lost, the caller goes on.
  }
}

}  // namespace tarvex::foundation
