// Cost of taking and releasing a free AsyncLock in each of its forms: TryLock (bare try and with a time-out),
// the blocking Lock, and the awaited LockAsync. Each benchmark reports allocations_per_op beside its time; the
// free path of the lock is meant to allocate nothing (Asio recycles the awaited form's coroutine frames per
// thread). Prints one "<form>_allocations_per_op: N" line per form last.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "foundation/common/async_lock.h"

// Every allocation of the process is counted.
std::atomic<uint64_t> gAllocations{0};

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tarvex::foundation::AsyncLock;

double gTryLock = -1, gTryLockTimeout = -1, gLock = -1, gLockAsync = -1;

void Report(benchmark::State& state, uint64_t before, double& figure) {
  const double perOp = static_cast<double>(gAllocations.load() - before) / static_cast<double>(state.iterations());
  state.counters["allocations_per_op"] = perOp;
  figure = perOp;
}

void BM_TryLock(benchmark::State& state) {
  AsyncLock lock;
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    auto releaser = lock.TryLock();
    benchmark::DoNotOptimize(releaser.OwnsLock());
  }
  Report(state, before, gTryLock);
}
BENCHMARK(BM_TryLock);

void BM_TryLockWithTimeout(benchmark::State& state) {
  AsyncLock lock;
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    auto releaser = lock.TryLock(std::chrono::milliseconds(10));
    benchmark::DoNotOptimize(releaser.OwnsLock());
  }
  Report(state, before, gTryLockTimeout);
}
BENCHMARK(BM_TryLockWithTimeout);

void BM_Lock(benchmark::State& state) {
  AsyncLock lock;
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    auto releaser = lock.Lock();
    benchmark::DoNotOptimize(releaser.OwnsLock());
  }
  Report(state, before, gLock);
}
BENCHMARK(BM_Lock);

asio::awaitable<void> LockLoop(benchmark::State& state, AsyncLock& lock) {
  for (auto _ : state) {
    auto releaser = co_await lock.LockAsync();
    benchmark::DoNotOptimize(releaser.OwnsLock());
  }
}

void BM_LockAsync(benchmark::State& state) {
  AsyncLock lock;
  asio::io_context io;
  const uint64_t before = gAllocations.load();
  // The spawn itself allocates a few times per run, not per lock.
  asio::co_spawn(io, LockLoop(state, lock), asio::detached);
  io.run();
  Report(state, before, gLockAsync);
}
BENCHMARK(BM_LockAsync);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("try_lock_allocations_per_op: %.3f\ntry_lock_timeout_allocations_per_op: %.3f\n", gTryLock,
              gTryLockTimeout);
  std::printf("lock_allocations_per_op: %.3f\nlock_async_allocations_per_op: %.3f\n", gLock, gLockAsync);
  return 0;
}
