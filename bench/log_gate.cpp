// Cost of a log line that the category gate drops, and of a written line reaching a sink that does nothing.
// Prints "dropped_ns: N" last: the mean nanoseconds of a dropped line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "foundation/logging/log.h"
#include "foundation/logging/log_source.h"

namespace {

using tarvex::foundation::Log;
using tarvex::foundation::LogArguments;
using tarvex::foundation::LogComponent;
using tarvex::foundation::LogSink;
using tarvex::foundation::LogSource;

// Times the same Trace call under two settings of the process-wide Log. The line's category is
// 0x2000: a mask of 0x100 shares no bit with it, so the line is dropped, while a mask of 0x2000
// lets it through to this sink. Level, mask and sink outlive the function that sets them, so each
// measurement sets the level and mask it needs before its loop.
class NullSink final : public LogSink {
 public:
  void Error(std::string_view, int32_t, std::string_view, LogArguments) override {}
  void Debug(std::string_view, int32_t, std::string_view f, LogArguments a) override {
    // Makes the format and argument pointers count as used, so the compiler cannot discard the
    // work of building them.
    benchmark::DoNotOptimize(f.data());
    benchmark::DoNotOptimize(a.data());
  }
  void Info(std::string_view, int32_t, std::string_view, LogArguments) override {}
  void Warning(std::string_view, int32_t, std::string_view, LogArguments) override {}
  void Exception(std::string_view, int32_t, const std::exception&) override {}
};

const LogComponent& Component() {
  static const LogComponent component("Bench");
  return component;
}

struct Owner {};

void BM_DroppedCategoryLine(benchmark::State& state) {
  Log::SetLevel(4);
  Log::SetCategoryMask(0x100);
  Owner owner;
  LogSource source = LogSource::For(Component(), &owner);
  int64_t value = 0;
  for (auto _ : state) {
    source.Trace(0x2000, "record {0} of {1}", value, "text");
    ++value;
  }
}
BENCHMARK(BM_DroppedCategoryLine);

void BM_WrittenLineToNullSink(benchmark::State& state) {
  Log::SetSink(std::make_shared<NullSink>());
  Log::SetLevel(4);
  Log::SetCategoryMask(0x2000);
  Owner owner;
  LogSource source = LogSource::For(Component(), &owner);
  int64_t value = 0;
  for (auto _ : state) {
    source.Trace(0x2000, "record {0} of {1}", value, "text");
    ++value;
  }
}
BENCHMARK(BM_WrittenLineToNullSink);

double MeasureDroppedNs() {
  // Set again because BM_WrittenLineToNullSink leaves the mask at 0x2000, which would let these
  // lines through.
  Log::SetLevel(4);
  Log::SetCategoryMask(0x100);
  Owner owner;
  LogSource source = LogSource::For(Component(), &owner);
  constexpr int64_t kIterations = 50'000'000;
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < kIterations; ++i) {
    source.Trace(0x2000, "record {0} of {1}", i, "text");
    // Makes the compiler assume memory has changed, so state read from memory is loaded again on
    // each pass, not once before the loop.
    benchmark::ClobberMemory();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The loop's own overhead is included. For example, 0.1 s for the 50,000,000 lines gives 2.00
  // ns.
  return std::chrono::duration<double, std::nano>(elapsed).count() / kIterations;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("dropped_ns: %.2f\n", MeasureDroppedNs());
  return 0;
}
