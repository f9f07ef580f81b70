#include "core/decimal.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace brevano::core {

namespace {

using u128 = unsigned __int128;
using u64 = std::uint64_t;

constexpr u128 kMax = Decimal::kMaxCoefficient;
constexpr u128 kU128Max = ~u128{0};

constexpr std::array<u128, 39> make_pow10() {
  std::array<u128, 39> table{};
  table[0] = 1;
  for (std::size_t i = 1; i < table.size(); ++i) table[i] = table[i - 1] * 10;
  return table;
}
// 10^0 .. 10^38, the whole range of an unsigned 128-bit value.
constexpr std::array<u128, 39> kPow10 = make_pow10();
constexpr u64 kPow10Of19 = 10'000'000'000'000'000'000ULL;

template <class F>
constexpr std::array<u128, 29> make_limits(F limit_for) {
  std::array<u128, 29> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = limit_for(kPow10[i]);
  return table;
}
// Largest c with c * 10^i < 2^127 (so that adding a coefficient cannot wrap),
// and with c * 10^i < 2^128. Tables, because 128-bit division is a library
// call on this hot path.
constexpr std::array<u128, 29> kAddLimit = make_limits([](u128 p) { return (kU128Max >> 1) / p; });
constexpr std::array<u128, 29> kMulLimit = make_limits([](u128 p) { return kU128Max / p; });

constexpr std::array<u128, 10> make_trunc_limits() {
  std::array<u128, 10> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = (kMax + 1) * kPow10[i] - 1;
  return table;
}
// kTruncLimit[k]: the largest value whose first k digits cut off leave at
// most kMax. Beyond the last entry (k = 9) ten digits always suffice.
constexpr std::array<u128, 10> kTruncLimit = make_trunc_limits();

// Quotient and remainder, with the much cheaper 64-bit division whenever
// both operands fit (nearly all amounts do).
inline void divmod(u128 n, u128 d, u128& q, u128& r) {
  if ((n >> 64) == 0 && (d >> 64) == 0) {
    const u64 n64 = static_cast<u64>(n);
    const u64 d64 = static_cast<u64>(d);
    q = n64 / d64;
    r = n64 % d64;
    return;
  }
  q = n / d;
  r = n % d;
}

// The digits that rounding has cut off so far: the most significant of them
// and whether anything non-zero follows it. Enough for half-to-even.
struct Dropped {
  unsigned last = 0;
  bool sticky = false;

  // Cuts one more digit off `value`; the old dropped digits become less
  // significant than the new one.
  void shift_out(u128& value) {
    sticky = sticky || last != 0;
    u128 rem;
    divmod(value, 10, value, rem);
    last = static_cast<unsigned>(rem);
  }
};

// A 256-bit unsigned value in four 64-bit limbs, least significant first.
// Only the slow paths use it: products of two large coefficients and
// operands rescaled beyond 128 bits.
struct U256 {
  std::array<u64, 4> w{};

  static U256 from(u128 v) {
    U256 r;
    r.w[0] = static_cast<u64>(v);
    r.w[1] = static_cast<u64>(v >> 64);
    return r;
  }
  static U256 mul(u128 a, u128 b) {
    const u64 a0 = static_cast<u64>(a), a1 = static_cast<u64>(a >> 64);
    const u64 b0 = static_cast<u64>(b), b1 = static_cast<u64>(b >> 64);
    U256 r;
    const u128 p00 = static_cast<u128>(a0) * b0;
    const u128 p01 = static_cast<u128>(a0) * b1;
    const u128 p10 = static_cast<u128>(a1) * b0;
    const u128 p11 = static_cast<u128>(a1) * b1;
    r.w[0] = static_cast<u64>(p00);
    u128 mid = (p00 >> 64) + static_cast<u64>(p01) + static_cast<u64>(p10);
    r.w[1] = static_cast<u64>(mid);
    u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<u64>(p11);
    r.w[2] = static_cast<u64>(high);
    r.w[3] = static_cast<u64>((high >> 64) + (p11 >> 64));
    return r;
  }
  bool fits_u128() const { return w[2] == 0 && w[3] == 0; }
  u128 low() const { return (static_cast<u128>(w[1]) << 64) | w[0]; }

  void add(u128 v) {
    u128 carry = v;
    for (auto& limb : w) {
      const u128 sum = static_cast<u128>(limb) + static_cast<u64>(carry);
      limb = static_cast<u64>(sum);
      carry = (carry >> 64) + (sum >> 64);
      if (carry == 0) break;
    }
  }
  // Requires *this >= v.
  void sub(u128 v) {
    u64 borrow = 0;
    const u64 parts[2] = {static_cast<u64>(v), static_cast<u64>(v >> 64)};
    for (std::size_t i = 0; i < w.size(); ++i) {
      const u64 rhs = (i < 2 ? parts[i] : 0);
      const u128 diff = static_cast<u128>(w[i]) - rhs - borrow;
      w[i] = static_cast<u64>(diff);
      borrow = (diff >> 64) != 0 ? 1 : 0;
    }
  }
  // Divides in place, returns the remainder.
  u64 divmod(u64 divisor) {
    u128 rem = 0;
    for (std::size_t i = w.size(); i-- > 0;) {
      const u128 cur = (rem << 64) | w[i];
      w[i] = static_cast<u64>(cur / divisor);
      rem = cur % divisor;
    }
    return static_cast<u64>(rem);
  }
};

Decimal make(u128 coefficient, bool negative, int scale) {
  // from_parts only fails outside the checked ranges that callers keep.
  return *Decimal::from_parts(coefficient, negative, scale);
}

// Brings `value` (at `scale`, with `dropped` digits already cut off) into the
// representable range: at most 28 decimals and a coefficient <= kMax, cutting
// further decimals as needed and rounding half to even once at the end.
// nullopt when the integer part itself does not fit.
std::optional<Decimal> finish(u128 value, int scale, bool negative, Dropped dropped = {}) {
  if (value <= kMax && scale <= Decimal::kMaxScale && dropped.last == 0 && !dropped.sticky) {
    return make(value, negative, scale);  // the common case: nothing to cut
  }
  // Digits to cut: enough for 28 decimals and for the truncated value to fit
  // under kMax (found by table, not by dividing digit by digit).
  int cut = scale > Decimal::kMaxScale ? scale - Decimal::kMaxScale : 0;
  int magnitude_cut = 0;
  while (magnitude_cut < static_cast<int>(kTruncLimit.size()) &&
         value > kTruncLimit[magnitude_cut]) {
    ++magnitude_cut;
  }
  if (magnitude_cut > cut) cut = magnitude_cut;
  if (cut > scale) return std::nullopt;
  if (cut > 0) {
    // All but one digit in one division, then the last one by itself.
    if (cut > 1) {
      u128 rem;
      divmod(value, kPow10[cut - 1], value, rem);
      dropped.sticky = dropped.sticky || dropped.last != 0 || rem != 0;
      dropped.last = 0;
    }
    dropped.shift_out(value);
    scale -= cut;
  }
  for (;;) {
    const bool up = dropped.last > 5 || (dropped.last == 5 && (dropped.sticky || (value & 1) != 0));
    if (!up) break;
    if (value < kMax) {
      ++value;
      break;
    }
    // Rounding up would pass kMax: give up one more decimal and round again.
    if (scale == 0) return std::nullopt;
    dropped.shift_out(value);
    --scale;
  }
  return make(value, negative, scale);
}

std::optional<Decimal> finish_wide(U256 value, int scale, bool negative) {
  Dropped dropped;
  // Anything at or above 2^128 is more than 10^9 times kMax, so nine digits
  // can go at once without cutting more than needed.
  while (!value.fits_u128()) {
    if (scale < 9) return std::nullopt;
    const u64 rem = value.divmod(1'000'000'000ULL);
    dropped.sticky = dropped.sticky || dropped.last != 0 || rem % 100'000'000ULL != 0;
    dropped.last = static_cast<unsigned>(rem / 100'000'000ULL);
    scale -= 9;
  }
  return finish(value.low(), scale, negative, dropped);
}

// |a| + |b| or |a| - |b| with the sign rules applied; `b_negative` already
// carries the sign flip of a subtraction.
std::optional<Decimal> add_signed(const Decimal& a, u128 b_coefficient, bool b_negative,
                                  int b_scale) {
  u128 x = a.coefficient();
  bool x_negative = a.is_negative();
  int x_scale = a.scale();
  u128 y = b_coefficient;
  bool y_negative = b_negative && y != 0;
  int y_scale = b_scale;
  // Let x be the operand with the larger scale; y gets rescaled to it.
  if (x_scale < y_scale) {
    std::swap(x, y);
    std::swap(x_negative, y_negative);
    std::swap(x_scale, y_scale);
  }
  const int shift = x_scale - y_scale;
  const u128 factor = kPow10[shift];
  if (y <= kAddLimit[shift]) {
    const u128 y_scaled = y * factor;  // < 2^127, so the sum below fits
    if (x_negative == y_negative) return finish(x + y_scaled, x_scale, x_negative);
    if (x >= y_scaled) return finish(x - y_scaled, x_scale, x_negative);
    return finish(y_scaled - x, x_scale, y_negative);
  }
  // The rescaled y is at least 2^127, far above x: it decides the sign.
  U256 wide = U256::mul(y, factor);
  if (x_negative == y_negative) {
    wide.add(x);
  } else {
    wide.sub(x);
  }
  return finish_wide(wide, x_scale, y_negative);
}

}  // namespace

Decimal Decimal::from_int(std::int64_t value) {
  Decimal d;
  d.negative_ = value < 0;
  // Negate in unsigned arithmetic so that INT64_MIN is handled too.
  const u64 magnitude = value < 0 ? u64{0} - static_cast<u64>(value) : static_cast<u64>(value);
  d.coefficient_ = magnitude;
  return d;
}

std::optional<Decimal> Decimal::from_parts(unsigned __int128 coefficient, bool negative,
                                           int scale) {
  if (coefficient > kMax || scale < 0 || scale > kMaxScale) return std::nullopt;
  Decimal d;
  d.coefficient_ = coefficient;
  d.negative_ = negative && coefficient != 0;
  d.scale_ = static_cast<std::uint8_t>(scale);
  return d;
}

namespace {

// The plain form: [+-] digits with at most one point, '_' ignored after the
// first digit. Text whose value needs more than 28 decimals or a coefficient
// above kMax is refused rather than rounded, so a read value is always the
// exact value of the text.
std::optional<Decimal> parse_plain(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  u128 value = 0;
  int scale = 0;
  bool seen_digit = false;
  bool seen_point = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c >= '0' && c <= '9') {
      const unsigned digit = static_cast<unsigned>(c - '0');
      if (value > kMax / 10) return std::nullopt;
      value = value * 10 + digit;
      if (value > kMax) return std::nullopt;
      seen_digit = true;
      if (seen_point && ++scale > Decimal::kMaxScale) return std::nullopt;
    } else if (c == '_' && seen_digit) {
      continue;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!seen_digit) return std::nullopt;
  return Decimal::from_parts(value, negative, scale);
}

std::optional<Decimal> parse_scientific(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::nullopt;
  const std::optional<Decimal> mantissa = parse_plain(text.substr(0, e));
  if (!mantissa) return std::nullopt;
  std::string_view exp_text = text.substr(e + 1);
  bool exp_negative = false;
  if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) {
    exp_negative = exp_text[0] == '-';
    exp_text.remove_prefix(1);
  }
  if (exp_text.empty()) return std::nullopt;
  // Exponents beyond any representable range are clamped; they fail below
  // (or give zero for a zero mantissa) either way.
  long exponent = 0;
  for (const char c : exp_text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (exponent < 1000) exponent = exponent * 10 + (c - '0');
  }
  if (exp_negative) exponent = -exponent;
  const long scale = mantissa->scale() - exponent;
  if (scale > Decimal::kMaxScale) return std::nullopt;
  if (scale >= 0) {
    return Decimal::from_parts(mantissa->coefficient(), mantissa->is_negative(),
                               static_cast<int>(scale));
  }
  if (mantissa->is_zero()) return Decimal{};
  const long shift = -scale;
  if (shift > Decimal::kMaxScale || mantissa->coefficient() > kMulLimit[shift]) {
    return std::nullopt;
  }
  // from_parts refuses a product above kMax.
  return Decimal::from_parts(mantissa->coefficient() * kPow10[shift], mantissa->is_negative(), 0);
}

// Writes the decimal digits of `value` right-aligned ending at `end`;
// returns the start.
char* write_digits(u128 value, char* end) {
  char* p = end;
  while (value > std::numeric_limits<u64>::max()) {
    u64 chunk = static_cast<u64>(value % kPow10Of19);
    value /= kPow10Of19;
    for (int i = 0; i < 19; ++i) {
      *--p = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  }
  u64 rest = static_cast<u64>(value);
  do {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  return p;
}

}  // namespace

bool is_plain_decimal(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  bool digit = false, point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
  if (auto plain = parse_plain(text)) return plain;
  return parse_scientific(text);
}

std::string Decimal::to_string() const {
  char buffer[64];
  char* const end = buffer + sizeof buffer;
  char* start = write_digits(coefficient_, end);
  const int digits = static_cast<int>(end - start);
  const int scale = scale_;
  // Leading zeros so that at least one digit stands before the point.
  for (int i = digits; i <= scale; ++i) *--start = '0';
  std::string out;
  out.reserve(static_cast<std::size_t>(end - start) + 2);
  if (is_negative()) out.push_back('-');
  const std::size_t int_digits = static_cast<std::size_t>(end - start) - scale;
  out.append(start, int_digits);
  if (scale > 0) {
    out.push_back('.');
    out.append(start + int_digits, static_cast<std::size_t>(scale));
  }
  return out;
}

std::optional<Decimal> Decimal::checked_add(const Decimal& other) const {
  return add_signed(*this, other.coefficient_, other.is_negative(), other.scale_);
}

std::optional<Decimal> Decimal::checked_sub(const Decimal& other) const {
  return add_signed(*this, other.coefficient_, !other.is_negative(), other.scale_);
}

std::optional<Decimal> Decimal::checked_mul(const Decimal& other) const {
  const bool negative = is_negative() != other.is_negative();
  const int scale = scale_ + other.scale_;
  constexpr u128 kU64Max = std::numeric_limits<u64>::max();
  if (coefficient_ <= kU64Max && other.coefficient_ <= kU64Max) {
    return finish(coefficient_ * other.coefficient_, scale, negative);
  }
  return finish_wide(U256::mul(coefficient_, other.coefficient_), scale, negative);
}

std::optional<Decimal> Decimal::exact_mul(const Decimal& other) const {
  const bool negative = is_negative() != other.is_negative();
  int scale = scale_ + other.scale_;
  // Only trailing zeros may be cut; a non-zero digit that does not fit
  // means the product cannot be held exactly.
  U256 wide = U256::mul(coefficient_, other.coefficient_);
  while (!wide.fits_u128()) {
    U256 rest = wide;
    if (scale == 0 || rest.divmod(10) != 0) return std::nullopt;
    wide = rest;
    --scale;
  }
  u128 value = wide.low();
  while (value > kMax || scale > kMaxScale) {
    u128 rest;
    u128 digit;
    divmod(value, 10, rest, digit);
    if (scale == 0 || digit != 0) return std::nullopt;
    value = rest;
    --scale;
  }
  return make(value, negative, scale);
}

std::optional<Decimal> Decimal::checked_div(const Decimal& other) const {
  const u128 divisor = other.coefficient_;
  if (divisor == 0) return std::nullopt;
  const bool negative = is_negative() != other.is_negative();
  // Long division of the coefficients: quotient q at scale `scale`, remainder r.
  u128 q;
  u128 r;
  divmod(coefficient_, divisor, q, r);
  int scale = scale_ - other.scale_;
  const int preferred = scale < 0 ? 0 : scale;
  // Appends up to `count` digits (r < divisor < 2^96, so r * 10^9 fits).
  // Returns false when the quotient would pass kMax.
  const auto extend = [&](int count) {
    const u128 factor = kPow10[count];
    u128 digits;
    u128 rem;
    divmod(r * factor, divisor, digits, rem);
    // q * factor cannot wrap: q <= kMax < 2^96 and factor <= 10^9.
    const u128 next = q * factor + digits;
    if (next > kMax) return false;
    q = next;
    r = rem;
    scale += count;
    return true;
  };
  // Digits needed to reach the preferred scale: without them the integer
  // part is incomplete, so not fitting is an overflow.
  while (scale < preferred) {
    if (!extend(std::min(9, preferred - scale))) return std::nullopt;
  }
  // Further digits only while the quotient is not yet exact.
  while (r != 0 && scale < kMaxScale) {
    const int count = std::min(9, kMaxScale - scale);
    if (extend(count)) {
      if (r == 0) {
        // Exact within this chunk: drop the chunk's trailing zeros so that
        // the quotient has no more decimals than it needs.
        for (int i = 0; i < count; ++i) {
          u128 shorter;
          u128 digit;
          divmod(q, 10, shorter, digit);
          if (digit != 0) break;
          q = shorter;
          --scale;
        }
      }
      continue;
    }
    // Nine more digits do not fit; take them one at a time as far as they do.
    while (scale < kMaxScale && extend(1) && r != 0) {
    }
    break;
  }
  if (q > kMax) return std::nullopt;
  Dropped dropped;
  if (r != 0) {
    u128 digit;
    u128 rem;
    divmod(r * 10, divisor, digit, rem);
    dropped.last = static_cast<unsigned>(digit);
    dropped.sticky = rem != 0;
  }
  return finish(q, scale, negative, dropped);
}

Decimal Decimal::round_dp(int dp) const {
  if (dp < 0) dp = 0;
  if (scale_ <= dp) return *this;
  const int cut = scale_ - dp;
  u128 q;
  u128 rem;
  u128 half;
  if (coefficient_ <= std::numeric_limits<u64>::max()) {
    // Most amounts fit 64 bits; their divisions are much cheaper.
    const u64 c = static_cast<u64>(coefficient_);
    const u64 p = cut <= 19 ? static_cast<u64>(kPow10[cut]) : 0;
    if (p == 0) {
      q = 0;
      rem = c;
      half = kPow10[cut] / 2;
    } else {
      q = c / p;
      rem = c % p;
      half = p / 2;
    }
  } else {
    divmod(coefficient_, kPow10[cut], q, rem);
    half = kPow10[cut] / 2;
  }
  if (rem > half || (rem == half && (q & 1) != 0)) ++q;
  return make(q, negative_, dp);
}

Decimal Decimal::truncate_dp(int dp) const {
  if (dp < 0) dp = 0;
  if (scale_ <= dp) return *this;
  u128 q;
  u128 rem;
  divmod(coefficient_, kPow10[scale_ - dp], q, rem);
  return make(q, negative_, dp);
}

Decimal Decimal::abs() const {
  return make(coefficient_, false, scale_);
}

Decimal Decimal::operator-() const {
  return make(coefficient_, !negative_, scale_);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  const bool a_neg = a.is_negative();
  const bool b_neg = b.is_negative();
  if (a_neg != b_neg) {
    if (a.is_zero() && b.is_zero()) return std::strong_ordering::equal;
    return a_neg ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // Compare magnitudes at the larger scale; a rescaled coefficient that
  // passes 128 bits is larger than any coefficient.
  std::strong_ordering magnitude = std::strong_ordering::equal;
  u128 x = a.coefficient();
  u128 y = b.coefficient();
  if (a.scale() < b.scale()) {
    const int shift = b.scale() - a.scale();
    magnitude = x > kMulLimit[shift] ? std::strong_ordering::greater : (x * kPow10[shift]) <=> y;
  } else if (a.scale() > b.scale()) {
    const int shift = a.scale() - b.scale();
    magnitude = y > kMulLimit[shift] ? std::strong_ordering::less : x <=> (y * kPow10[shift]);
  } else {
    magnitude = x <=> y;
  }
  if (!a_neg) return magnitude;
  return 0 <=> magnitude;
}

std::optional<std::int64_t> Decimal::to_i64() const {
  const u128 integer = coefficient_ / kPow10[scale_];
  constexpr u128 kLimit = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  if (is_negative()) {
    if (integer > kLimit + 1) return std::nullopt;
    return static_cast<std::int64_t>(u64{0} - static_cast<u64>(integer));
  }
  if (integer > kLimit) return std::nullopt;
  return static_cast<std::int64_t>(integer);
}

double Decimal::to_double() const {
  // Through the text form so that the result is the correctly rounded double.
  const std::string text = to_string();
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace brevano::core
