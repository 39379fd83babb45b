// Handshake latency of two protocol sessions over loopback TCP: a connecting session and an answering one
// (the product's Connect and Attach over TCP transports), timed from Connect until both have raised their
// ready event. Prints "handshake_max_ms: N" and, last, "handshake_p99_ms: N" over 200 handshakes (goal: the
// 99th percentile at most 10 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/loopback_session_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHandshakes = 200;

// One handshake, from Connect to both ready events; negative when it did not complete.
double HandshakeMs() {
  const auto start = Clock::now();
  tarvex::bench::LoopbackSessionPair pair;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return pair.Ready() ? ms : -1;
}

void BM_SessionHandshake(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HandshakeMs());
}
BENCHMARK(BM_SessionHandshake)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < kHandshakes; ++i) {
    const double ms = HandshakeMs();
    if (ms < 0) {
      ++failed;
      continue;
    }
    times.push_back(ms);
  }
  if (times.empty()) {
    std::printf("handshakes_failed: %d\n", failed);
    return 1;
  }
  std::sort(times.begin(), times.end());
  const size_t p99 = std::min(times.size() - 1, (times.size() * 99 + 99) / 100 - 1);
  std::printf("handshakes_failed: %d\nhandshake_median_ms: %.2f\n", failed, times[times.size() / 2]);
  std::printf("handshake_max_ms: %.2f\n", times.back());
  std::printf("handshake_p99_ms: %.2f\n", times[p99]);
  return failed == 0 ? 0 : 1;
}
