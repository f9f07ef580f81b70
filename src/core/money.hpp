// Money as customers read it: Dutch grouping ("1.234,50"), exactly two
// decimals rounded half to even, no currency sign (the caller adds one).
#pragma once

#include <string>

#include "core/decimal.hpp"

namespace brevano::core {

// "-1.234.567,89" for -1234567.891; "0,00" for -0.004 (no minus on zero).
std::string format_money(const Decimal& amount);

}  // namespace brevano::core
