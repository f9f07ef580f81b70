// Decimal on its hot paths: reading amount texts, sums, products and the
// rounding to cents that every line total goes through.
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "core/decimal.hpp"

namespace {

using brevano::core::Decimal;

// One figure covers this whole mix of shapes: whole, fractional, negative, long and with an
// underscore. None has an exponent; BM_ParseScientific times that form.
constexpr std::array<std::string_view, 8> kTexts = {
    "12.50", "1", "21", "1259.37", "0.125", "-3", "98765432109.5", "1_000"};

// Dereferences the parse result without a check, so pass only literals that parse.
Decimal dec(std::string_view text) {
  return *Decimal::parse(text);
}

// The index runs on across iterations, so the reported time is an average over the eight texts.
void BM_Parse(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Decimal::parse(kTexts[i++ % kTexts.size()]));
  }
}
BENCHMARK(BM_Parse);

void BM_ParseScientific(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Decimal::parse("1.5e3"));
}
BENCHMARK(BM_ParseScientific);

void BM_AddSameScale(benchmark::State& state) {
  Decimal a = dec("1259.37");
  const Decimal b = dec("0.01");
  for (auto _ : state) {
    // Passing the non-const `a` makes the compiler assume it may have changed, so the sum can't be
    // computed once and hoisted out of the loop.
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.checked_add(b));
  }
}
BENCHMARK(BM_AddSameScale);

// Two decimals against none: 1259.37 + 21 = 1280.37.
void BM_AddMixedScale(benchmark::State& state) {
  Decimal a = dec("1259.37");
  const Decimal b = dec("21");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.checked_add(b));
  }
}
BENCHMARK(BM_AddMixedScale);

void BM_Mul(benchmark::State& state) {
  Decimal a = dec("59.97");
  const Decimal b = dec("21");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.checked_mul(b));
  }
}
BENCHMARK(BM_Mul);

// The exact product has 38 digits, 30 of them decimals, against six in BM_Mul's 59.97 * 21 =
// 1259.37.
void BM_MulWide(benchmark::State& state) {
  Decimal a = dec("8.403361344537815126050420168");
  const Decimal b = dec("1234567.891");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.checked_mul(b));
  }
}
BENCHMARK(BM_MulWide);

// The quotient ends: 12.5937, the value BM_Round2 rounds.
void BM_DivExact(benchmark::State& state) {
  Decimal a = dec("1259.37");
  const Decimal b = dec("100");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.checked_div(b));
  }
}
BENCHMARK(BM_DivExact);

// 119 is 7 * 17, so the decimals of 1000 / 119 never end and the quotient has to be cut off.
void BM_DivRepeating(benchmark::State& state) {
  Decimal a = dec("1000");
  const Decimal b = dec("119");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.checked_div(b));
  }
}
BENCHMARK(BM_DivRepeating);

void BM_Round2(benchmark::State& state) {
  Decimal a = dec("12.5937");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.round2());
  }
}
BENCHMARK(BM_Round2);

// Drops 25 of 27 decimals, where BM_Round2 drops two of four.
void BM_Round2Long(benchmark::State& state) {
  Decimal a = dec("8.403361344537815126050420168");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.round2());
  }
}
BENCHMARK(BM_Round2Long);

void BM_ToString(benchmark::State& state) {
  Decimal a = dec("1259.37");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a.to_string());
  }
}
BENCHMARK(BM_ToString);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which runs the benchmarks
// registered above.
BENCHMARK_MAIN();
