// Checks Decimal arithmetic against a slow, independent big-integer model of
// the same rules on many random operands of every size and scale.
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <optional>
#include <random>
#include <string>

#include "core/decimal.hpp"

namespace brevano::core {
namespace {

using Big = boost::multiprecision::cpp_int;

Big pow10(int n) {
  Big r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// Rebuilt from two 64-bit halves: the high one is shifted up, and the cast of v keeps the low one.
Big to_big(unsigned __int128 v) {
  Big r = static_cast<std::uint64_t>(v >> 64);
  r <<= 64;
  r += static_cast<std::uint64_t>(v);
  return r;
}

const Big kMax = to_big(Decimal::kMaxCoefficient);

// num / den (both >= 0, den > 0) rounded half to even.
Big round_half_even(const Big& num, const Big& den) {
  Big q = num / den;
  const Big twice = (num % den) * 2;
  // On an exact half only an odd quotient goes up: 5/2 stays 2, and 7/2 becomes 4.
  if (twice > den || (twice == den && (q & 1) != 0)) ++q;
  return q;
}

// A signed value in the model: magnitude / 10^scale.
struct Exact {
  Big num;  // signed numerator
  Big den;  // positive denominator
};

// Zeros are put in front until there are more digits than decimals, so 5 at scale 2 becomes 005
// and prints as 0.05. Zero never gets a sign.
std::string model_text(const Big& coefficient, bool negative, int scale) {
  std::string digits = coefficient.str();
  while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
  std::string out = (negative && coefficient != 0) ? "-" : "";
  out += digits.substr(0, digits.size() - scale);
  if (scale > 0) out += "." + digits.substr(digits.size() - scale);
  return out;
}

// The value at the largest scale in [min_scale, max_scale] whose rounded
// coefficient fits; "nullopt" when none does.
std::string fit(const Exact& v, int min_scale, int max_scale) {
  const bool negative = v.num < 0;
  const Big magnitude = negative ? Big(-v.num) : v.num;
  for (int q = max_scale; q >= min_scale; --q) {
    // Each scale rounds the exact value afresh, never an already rounded one, so no error builds
    // up from one try to the next. Negative values are rounded by magnitude, which half to even
    // allows.
    const Big c = round_half_even(magnitude * pow10(q), v.den);
    if (c <= kMax) return model_text(c, negative, q);
  }
  return "nullopt";
}

Exact exact_of(const Decimal& d) {
  Big num = to_big(d.coefficient());
  if (d.is_negative()) num = -num;
  return {num, pow10(d.scale())};
}

std::string model_add(const Decimal& a, const Decimal& b) {
  const int scale = std::max(a.scale(), b.scale());
  const Exact x = exact_of(a);
  const Exact y = exact_of(b);
  // Cross-multiplied without reducing the fraction. The integers grow as needed, so the sum is
  // exact until fit rounds it.
  return fit({x.num * y.den + y.num * x.den, x.den * y.den}, 0, scale);
}

std::string model_mul(const Decimal& a, const Decimal& b) {
  const Exact x = exact_of(a);
  const Exact y = exact_of(b);
  return fit({x.num * y.num, x.den * y.den}, 0, std::min(28, a.scale() + b.scale()));
}

std::string model_div(const Decimal& a, const Decimal& b) {
  if (b.is_zero()) return "nullopt";
  const Exact x = exact_of(a);
  const Exact y = exact_of(b);
  // The divisor's sign moves to the numerator, because fit needs a positive denominator.
  Exact v{x.num * y.den, x.den * (y.num < 0 ? Big(-y.num) : y.num)};
  if (y.num < 0) v.num = -v.num;
  // 1/8 starts at scale 0 and is first exact at scale 3, which gives 0.125 without the trailing
  // zeros that fit would produce.
  const int preferred = std::max(0, a.scale() - b.scale());
  const Big magnitude = v.num < 0 ? Big(-v.num) : v.num;
  // The first scale at which the quotient is exact, if it fits.
  for (int q = preferred; q <= 28; ++q) {
    const Big scaled = magnitude * pow10(q);
    if (scaled % v.den == 0) {
      const Big c = scaled / v.den;
      if (c <= kMax) return model_text(c, v.num < 0, q);
      // A larger scale only makes the coefficient larger, so the search ends here and fit rounds
      // instead.
      break;
    }
  }
  return fit(v, preferred, 28);
}

class DecimalReferenceTest : public ::testing::Test {
 protected:
  Decimal random_decimal() {
    const int bits = static_cast<int>(rng_() % 97);
    unsigned __int128 c = (static_cast<unsigned __int128>(rng_()) << 64) | rng_();
    // bits runs from 0 to 96, which spreads the operands over small and large sizes. Zero bits is
    // handled apart, since a shift by 128 is undefined for a 128-bit type.
    c = bits == 0 ? 0 : c >> (128 - bits);
    // Now and then a round number or a value at the very top of the range.
    switch (rng_() % 8) {
      case 0:
        c = static_cast<unsigned __int128>(rng_() % 1000);
        break;
      case 1:
        c = Decimal::kMaxCoefficient - rng_() % 3;
        break;
      default:
        break;
    }
    const int scale = static_cast<int>(rng_() % 29);
    return *Decimal::from_parts(c, (rng_() & 1) != 0, scale);
  }

  // A fixed seed gives the same operands on each run, so a mismatch can be repeated.
  std::mt19937_64 rng_{20261217};
};

TEST_F(DecimalReferenceTest, ArithmeticMatchesTheModel) {
  for (int i = 0; i < 20000; ++i) {
    const Decimal a = random_decimal();
    const Decimal b = random_decimal();
    const auto text = [](const std::optional<Decimal>& d) {
      return d ? d->to_string() : std::string("nullopt");
    };
    ASSERT_EQ(text(a.checked_add(b)), model_add(a, b)) << a.to_string() << " + " << b.to_string();
    ASSERT_EQ(text(a.checked_sub(b)), model_add(a, -b)) << a.to_string() << " - " << b.to_string();
    ASSERT_EQ(text(a.checked_mul(b)), model_mul(a, b)) << a.to_string() << " * " << b.to_string();
    ASSERT_EQ(text(a.checked_div(b)), model_div(a, b)) << a.to_string() << " / " << b.to_string();
    const auto order = a <=> b;
    // Both denominators are positive, so comparing the cross products orders the values
    // themselves.
    const Big lhs = exact_of(a).num * exact_of(b).den;
    const Big rhs = exact_of(b).num * exact_of(a).den;
    ASSERT_EQ(order < 0, lhs < rhs) << a.to_string() << " <=> " << b.to_string();
    ASSERT_EQ(order == 0, lhs == rhs) << a.to_string() << " <=> " << b.to_string();
    ASSERT_EQ(Decimal::parse(a.to_string())->identical(a), true) << a.to_string();
    const int dp = static_cast<int>(rng_() % 29);
    // Rounding never adds decimals, hence the smaller of dp and the present scale.
    ASSERT_EQ(a.round_dp(dp).to_string(), fit(exact_of(a), 0, std::min(dp, a.scale())))
        << a.to_string() << " @" << dp;
  }
}

}  // namespace
}  // namespace brevano::core
