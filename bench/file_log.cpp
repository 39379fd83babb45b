// Lines per second through the host file log (HostLogWriter with the app's sizes: 16 KiB buffer, 1 MiB
// parts, 40 MiB in all) against fprintf of the same content to a file with a buffer of the same size: the
// same UTC time text, level word, component name and message formatted from the same arguments. Both run
// in this one program, in alternating rounds; prints both rates and, last, "ratio: X.XX" (writer/fprintf,
// the median of the rounds; goal at least 0.5).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/median.h"
#include "foundation/common/time_value.h"
#include "foundation/logging/log_argument.h"
#include "foundation/logging/log_sink.h"
#include "host/core/host_log_writer.h"
#include "host/core/log_message_template.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kLines = 100000;
constexpr int kRounds = 5;
constexpr std::string_view kComponent = "HostCore";
constexpr std::string_view kFormat = "Sent frame {0} of {1} bytes to {2}";

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TimeText() {
  return tarvex::foundation::TimeValue(NowMicros() * 10 + tarvex::foundation::TimeValue::kUnixEpochTicks)
      .ToIsoText();
}

double WriterLinesPerSecond(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto writer = std::make_shared<tarvex::host::HostLogWriter>();
  writer->Open(tarvex::host::LogMessageTemplate::First, std::nullopt, dir.string(), 16384, 1048576, 41943040,
               std::make_shared<tarvex::foundation::DebugLogSink>());
  const std::string peer = "10.0.0.7:5900";
  const auto start = Clock::now();
  for (int i = 0; i < kLines; ++i) {
    const std::array<tarvex::foundation::LogArgument, 3> args = {tarvex::foundation::LogArgument(i),
                                                                 tarvex::foundation::LogArgument(i * 7 + 1000),
                                                                 tarvex::foundation::LogArgument(peer)};
    writer->Info(kComponent, 1, kFormat, args);
  }
  writer->Close();
  return kLines / std::chrono::duration<double>(Clock::now() - start).count();
}

double FprintfLinesPerSecond(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  FILE* file = std::fopen((dir / "plain.log").c_str(), "w");
  if (!file) return 0;
  std::vector<char> buffer(16384);
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  const std::string peer = "10.0.0.7:5900";
  const auto start = Clock::now();
  for (int i = 0; i < kLines; ++i) {
    const std::array<tarvex::foundation::LogArgument, 3> args = {tarvex::foundation::LogArgument(i),
                                                                 tarvex::foundation::LogArgument(i * 7 + 1000),
                                                                 tarvex::foundation::LogArgument(peer)};
    const std::string message = tarvex::foundation::FormatLogText(kFormat, args);
    std::fprintf(file, "%s INFO %s - %s\n", TimeText().c_str(), std::string(kComponent).c_str(), message.c_str());
  }
  std::fclose(file);
  return kLines / std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path BenchDir() {
  static const fs::path dir = [] {
    char pattern[] = "/tmp/file-log-bench-XXXXXX";
    return fs::path(::mkdtemp(pattern) ? pattern : "/tmp/file-log-bench");
  }();
  return dir;
}

void BM_HostLogWriterLines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WriterLinesPerSecond(BenchDir() / "writer"));
}
BENCHMARK(BM_HostLogWriterLines)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::vector<double> writer, plain, ratios;
  for (int round = 0; round < kRounds; ++round) {
    // Which side goes first alternates, so neither always meets a warmer page cache.
    double ours = 0;
    double theirs = 0;
    if (round % 2 == 0) {
      ours = WriterLinesPerSecond(BenchDir() / "writer");
      theirs = FprintfLinesPerSecond(BenchDir() / "plain");
    } else {
      theirs = FprintfLinesPerSecond(BenchDir() / "plain");
      ours = WriterLinesPerSecond(BenchDir() / "writer");
    }
    writer.push_back(ours);
    plain.push_back(theirs);
    ratios.push_back(theirs > 0 ? ours / theirs : 0);
  }
  fs::remove_all(BenchDir());
  std::printf("writer_lines_per_s: %.0f\n", tarvex::bench::Median(writer));
  std::printf("fprintf_lines_per_s: %.0f\n", tarvex::bench::Median(plain));
  std::printf("ratio: %.2f\n", tarvex::bench::Median(ratios));
  return 0;
}
