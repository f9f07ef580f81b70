/*
 * Formats an amount by rounding it, splitting it into whole units and cents, and grouping the
 * digits by hand, so no locale is involved.
 */
#include "core/money.hpp"

namespace brevano::core {

std::string format_money(const Decimal& amount) {
  const Decimal rounded = amount.round2();
  // Cents as an integer: a coefficient below 2^96 times 100 still fits.
  unsigned __int128 cents = rounded.coefficient();
  // Scales up to two decimals: 12.5 has coefficient 125 at scale 1 and becomes 1250 cents.
  for (int s = rounded.scale(); s < 2; ++s) cents *= 10;
  const std::string integer_digits = Decimal::from_parts(cents / 100, false, 0)->to_string();
  const unsigned fraction = static_cast<unsigned>(cents % 100);

  std::string out;
  out.reserve(integer_digits.size() + integer_digits.size() / 3 + 4);
  if (rounded.is_negative()) out.push_back('-');
  const std::size_t n = integer_digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A dot goes where a multiple of three digits remains: 1234567 gets one before index 1 and one
    // before index 4.
    if (i != 0 && (n - i) % 3 == 0) out.push_back('.');
    out.push_back(integer_digits[i]);
  }
  out.push_back(',');
  out.push_back(static_cast<char>('0' + fraction / 10));
  out.push_back(static_cast<char>('0' + fraction % 10));
  return out;
}

std::string currency_symbol(std::string_view code) {
  if (code == "EUR") return "\u20ac";
  return std::string(code);
}

}  // namespace brevano::core
