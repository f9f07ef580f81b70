// The one amount form of the payment files and provider requests: exactly
// two decimals after ".", no thousands separator, decimals beyond the
// second cut off without rounding (10.5 is 10.50, 10.559 is 10.55).
// Pure and thread-safe.
#pragma once

#include <string>

#include "core/decimal.hpp"

namespace brevano::payments {

// The amount as that form shows it: `amount` cut to two decimals.
core::Decimal cut_to_cents(const core::Decimal& amount);
// "10.50", "10.55", "1234.00".
std::string two_decimals_text(const core::Decimal& amount);

}  // namespace brevano::payments
