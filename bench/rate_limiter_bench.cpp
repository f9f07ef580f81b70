// The rate limiter under a flood of fresh keys, as made-up share tokens or
// user names bring them: the cost of a check of a new key while 4,000,
// 100,000 or 1,000,000 keys are held, all inside their window (the sweeps
// that the flood causes included), and what one key costs in memory, with
// one instant and with twenty.
//
// Target: a check costs the same however many keys are held. The memory
// figure gives the limiter's bound: bytes per key times the checks of two
// windows.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "http/rate_limiter.hpp"

namespace {

using brevano::http::RateLimiter;

std::string token(std::uint64_t n) {
  return fmt::format("t:{:064x}", n);
}

void BM_CheckOfAFreshKey(benchmark::State& state) {
  const auto held = static_cast<std::uint64_t>(state.range(0));
  RateLimiter limiter(20, 300);
  std::uint64_t next = 0;
  while (next < held) limiter.check(token(next++));
  for (auto _ : state) benchmark::DoNotOptimize(limiter.check(token(next++)));
  state.counters["keys_at_end"] = static_cast<double>(limiter.key_count());
}
BENCHMARK(BM_CheckOfAFreshKey)->Arg(4'000)->Arg(100'000)->Arg(1'000'000);

// Heap bytes per key, all the map's own structures included.
void BM_MemoryPerKey(benchmark::State& state) {
  const auto instants = state.range(0);
  constexpr std::uint64_t kKeys = 200'000;
  for (auto _ : state) {
    const auto before = mallinfo2().uordblks;
    {
      RateLimiter limiter(20, 300);
      for (std::uint64_t i = 0; i < kKeys; ++i) {
        for (int n = 0; n < instants; ++n) limiter.check(token(i));
      }
      state.counters["bytes_per_key"] =
          static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(kKeys);
    }
  }
}
BENCHMARK(BM_MemoryPerKey)->Arg(1)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
