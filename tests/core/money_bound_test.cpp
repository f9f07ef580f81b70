/*
 * Checks that within_money_bound accepts amounts whose absolute value is below 10^15, however many
 * decimals they carry.
 */
#include "core/money_bound.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace brevano::core {
namespace {

TEST(MoneyBound, AmountsBelowTenToTheFifteenthAtAnyScale) {
  struct Case {
    std::string_view amount;
    bool within;
  };
  // The bound itself is excluded for both signs, and trailing zeros do not change that. With 15
  // whole digits and 13 decimals, 999999999999999.9999999999999 still passes.
  constexpr Case cases[] = {
      {"0", true},
      {"999999999999999.99", true},
      {"-999999999999999.99", true},
      {"999999999999999.9999999999999", true},
      {"0.0000000000000000000000000001", true},
      {"99999999999999.99999999999999", true},
      {"1000000000000000", false},
      {"-1000000000000000", false},
      {"1000000000000000.00", false},
      {"1000000000000000.0000000000000", false},
      {"1e15", false},
      {"79228162514264337593543950335", false},
  };
  for (const Case& c : cases) {
    const auto amount = Decimal::parse(c.amount);
    // Stops the test on a failed parse, because the next line dereferences the result.
    ASSERT_TRUE(amount) << c.amount;
    EXPECT_EQ(within_money_bound(*amount), c.within) << c.amount;
  }
}

}  // namespace
}  // namespace brevano::core
