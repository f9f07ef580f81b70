// Amounts written as plain decimal text (digits, at most one point, no sign)
// that the decimal type cannot hold: each place that takes an amount from
// outside must treat them like any other amount it cannot read, and store
// none of them.
#pragma once

#include <array>
#include <string_view>

namespace brevano::testing {

inline constexpr std::array<std::string_view, 4> kOverLongAmounts = {
    // 42 digits.
    "123456789012345678901234567890123456789012",
    // One above the largest coefficient, 2^96 - 1.
    "79228162514264337593543950336",
    // 29 decimals.
    "0.00000000000000000000000000001",
    // 28 decimals, but 30 digits in all.
    "10.0000000000000000000000000000",
};

// The largest amount the type holds: it reads as a decimal, but lies far
// beyond the money bound.
inline constexpr std::string_view kLargestAmount = "79228162514264337593543950335";

// The largest amount of money the books take, and the money bound itself
// (core/money_bound.hpp): each place that takes an amount takes the first,
// and treats the second as it treats an amount it cannot read.
inline constexpr std::string_view kLargestMoney = "999999999999999.99";
inline constexpr std::string_view kMoneyBound = "1000000000000000";

}  // namespace brevano::testing
