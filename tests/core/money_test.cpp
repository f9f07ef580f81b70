/*
 * Checks that format_money rounds to two decimals, groups thousands with dots and puts a comma
 * before the decimals.
 */
#include "core/money.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevano::core {
namespace {

TEST(MoneyTest, FormatsDutchStyleWithTwoDecimals) {
  // An exact half goes to the even digit: 0.125 gives 0,12 but 0.135 gives 0,14. A negative amount
  // that rounds to zero loses its sign, so -0.005 gives 0,00.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0,00"},
      {"5", "5,00"},
      {"2.5", "2,50"},
      {"0.125", "0,12"},
      {"0.135", "0,14"},
      {"1.005", "1,00"},
      {"1.015", "1,02"},
      {"-0.004", "0,00"},
      {"-0.005", "0,00"},
      {"-0.006", "-0,01"},
      {"999.995", "1.000,00"},
      {"1234.5", "1.234,50"},
      {"-1234567.891", "-1.234.567,89"},
      {"100000", "100.000,00"},
      {"98765432109.5", "98.765.432.109,50"},
      {"999", "999,00"},
      {"-999999", "-999.999,00"},
      {"79228162514264337593543950335", "79.228.162.514.264.337.593.543.950.335,00"},
      {"7.9228162514264337593543950335", "7,92"},
  };
  for (const auto& [amount, text] : cases) {
    EXPECT_EQ(format_money(*Decimal::parse(amount)), text) << amount;
  }
}

}  // namespace
}  // namespace brevano::core
