// Money as customers read it: Dutch grouping ("1.234,50"), exactly two
// decimals rounded half to even, no currency sign (the caller adds one).
#pragma once

#include <string>
#include <string_view>

#include "core/decimal.hpp"

namespace brevano::core {

// "-1.234.567,89" for -1234567.891; "0,00" for -0.004 (no minus on zero).
std::string format_money(const Decimal& amount);

// "€" for exactly "EUR"; any other code (also "eur" or the empty text)
// unchanged.
std::string currency_symbol(std::string_view code);

}  // namespace brevano::core
