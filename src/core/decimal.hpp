// Decimal: an exact decimal number with a 96-bit coefficient, a sign and a
// scale of 0..28 (value = ±coefficient / 10^scale). A value keeps its scale:
// "2.50" has scale 2 and prints as 2.50. Sums take the larger scale, products
// the sum of both scales, quotients as many decimals as they need (see div()).
//
// Small and heap-free: it sits on every hot path. Arithmetic never computes a
// wrong result: where a result cannot be represented, the checked_* form gives
// std::nullopt. Thread-safe as any value type.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevano::core {

class Decimal {
 public:
  static constexpr int kMaxScale = 28;
  // 2^96 - 1, the largest coefficient.
  static constexpr unsigned __int128 kMaxCoefficient =
      (static_cast<unsigned __int128>(1) << 96) - 1;

  constexpr Decimal() = default;  // 0 with scale 0

  static Decimal from_int(std::int64_t value);
  // nullopt when coefficient > kMaxCoefficient or scale outside 0..28.
  static std::optional<Decimal> from_parts(unsigned __int128 coefficient, bool negative, int scale);

  // Reads decimal text without trimming: the plain form (optional sign, digits
  // with at most one point that may stand first or last, underscores after the
  // first digit ignored, at least one digit) and, when that fails and the text
  // has an e/E, scientific notation (plain mantissa, signed integer exponent).
  // The value keeps the text's decimals. nullopt for anything else, and for
  // values that do not fit: text needing more than 28 decimals or a
  // coefficient above kMaxCoefficient is refused, never rounded, so a read
  // value is always exactly the text's value.
  static std::optional<Decimal> parse(std::string_view text);

  // Exactly `scale()` decimals, "-" before negatives: "25.00", "25", "0.5".
  std::string to_string() const;

  unsigned __int128 coefficient() const { return coefficient_; }
  int scale() const { return scale_; }
  bool is_negative() const { return negative_ && coefficient_ != 0; }
  bool is_zero() const { return coefficient_ == 0; }

  // Sum and difference: the larger scale. Product: the sum of both scales;
  // when that exceeds 28 or the coefficient overflows, decimals are rounded
  // off (half to even) until it fits. A sum whose coefficient overflows at
  // the larger scale is rounded off the same way. nullopt when the integer
  // part cannot fit at all.
  std::optional<Decimal> checked_add(const Decimal& other) const;
  std::optional<Decimal> checked_sub(const Decimal& other) const;
  std::optional<Decimal> checked_mul(const Decimal& other) const;
  // The product without any rounding: nullopt when it cannot be held
  // exactly (non-zero digits beyond 28 decimals, or too many digits in
  // all). Trailing zeros are given up where that makes it fit.
  std::optional<Decimal> exact_mul(const Decimal& other) const;
  // Quotient: the dividend's scale minus the divisor's (at least 0) when that
  // is exact (12100.00 / 121 = 100.00); otherwise extended digit by digit up
  // to 28 decimals (or as many as fit), rounding half to even at the last
  // digit. nullopt for division by zero or overflow.
  std::optional<Decimal> checked_div(const Decimal& other) const;

  // Rounds half to even to `dp` decimals (0..28). A value with `dp` decimals
  // or fewer is returned unchanged; a zero result has no sign.
  Decimal round_dp(int dp) const;
  Decimal round2() const { return round_dp(2); }
  // Cuts the decimals beyond `dp` (0..28) off, without rounding: 10.559 at
  // two is 10.55, -10.559 is -10.55. A value with `dp` decimals or fewer is
  // returned unchanged; a zero result has no sign.
  Decimal truncate_dp(int dp) const;

  Decimal abs() const;
  Decimal operator-() const;

  // Numeric comparison: 2.5 == 2.50.
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

  // Same value and same scale (2.5 and 2.50 differ).
  bool identical(const Decimal& other) const {
    return scale_ == other.scale_ && coefficient_ == other.coefficient_ &&
           is_negative() == other.is_negative();
  }

  // The integer part (truncated toward zero), nullopt when it does not fit.
  std::optional<std::int64_t> to_i64() const;
  double to_double() const;

 private:
  unsigned __int128 coefficient_ = 0;
  bool negative_ = false;
  std::uint8_t scale_ = 0;
};

// Whether `text` is in plain decimal notation alone: an optional sign, then
// digits with at most one point ("5.", ".5" and "+3" included), at least one
// digit; no underscore, exponent or white space. XML's xs:decimal has this
// form.
bool is_plain_decimal(std::string_view text);

}  // namespace brevano::core
