/*
 * Holds worked examples for decimals made of a sign, a coefficient up to 2^96 - 1 and a scale from
 * 0 to 28. Operands come in as text through dec and results go out through text_of, so a case
 * checks the scale as well as the value: 2.5 and 2.50 are equal as numbers but not as text.
 * Parsing refuses what it cannot hold exactly, while checked arithmetic first gives up decimals
 * and comes back empty when even the whole part does not fit or the divisor is zero. exact_mul
 * stands between them, as it gives up trailing zeros only.
 */
#include "core/decimal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brevano::core {
namespace {

const std::string kMaxText = "79228162514264337593543950335";  // 2^96 - 1

// A literal that does not parse fails the test here, then counts as 0 so that the remaining cases
// still run.
Decimal dec(std::string_view text) {
  const auto value = Decimal::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Decimal{});
}

// A refused result becomes a word, so that refusals and values fit in one column of a table.
std::string text_of(const std::optional<Decimal>& value) {
  return value ? value->to_string() : "nullopt";
}

struct ParseCase {
  std::string input;
  std::string expected;  // to_string of the result, or "nullopt"
};

TEST(DecimalParseTest, ReadsPlainAndScientificForms) {
  // An exponent moves the scale where it can: 2.50e+1 goes from 250 at scale 2 to 250 at scale 1,
  // which is 25.0. In 1.5e3 the scale would drop below zero, so the coefficient grows to 1500
  // instead. Zero takes even an exponent that would be far too large for other values.
  const std::vector<ParseCase> cases = {
      {"2", "2"},
      {"2.5", "2.5"},
      {"2.50", "2.50"},
      {"-1", "-1"},
      {"+3", "3"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1_000", "1000"},
      {"1__0.0_1", "10.01"},
      {"1_", "1"},
      {"007.10", "7.10"},
      {"-0", "0"},
      {"-0.00", "0.00"},
      {"1e2", "100"},
      {"1.5e3", "1500"},
      {"25E-2", "0.25"},
      {"2.50e+1", "25.0"},
      {"-1.5E0", "-1.5"},
      {"0e99999999999", "0"},
      {"1e-28", "0.0000000000000000000000000001"},
      {kMaxText, kMaxText},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      {"7922816251426433759354395033.5e1", kMaxText},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(Decimal::parse(c.input)), c.expected) << c.input;
}

TEST(DecimalParseTest, RefusesMalformedText) {
  // Nothing is trimmed, and only ASCII digits count. An underscore needs a digit somewhere before
  // it, so _1 and ._5 fail although 1_ is read. An exponent needs digits of its own.
  const std::vector<std::string> inputs = {
      "",         " ",   " 1",    "1 ",   "1,5", "1.2.3", "2 x", "e5",  "-",     "+",
      "_1",       "-_1", "._5",   ".",    "+-1", "--1",   "1e",  "1e+", "1e2.5", "1e2e3",
      "1.000,50", "€5",  "1 000", "0x10", "١",   "inf",   "nan", "1f"};
  for (const auto& input : inputs) {
    EXPECT_EQ(Decimal::parse(input), std::nullopt) << "'" << input << "'";
  }
}

// Plain notation alone: what parse also reads through underscores or an
// exponent is no plain decimal.
TEST(DecimalParseTest, PlainDecimalIsASignDigitsAndOnePoint) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"5", true},   {"-12.50", true}, {"+3", true},   {".5", true},   {"5.", true},
      {"", false},   {".", false},     {"-", false},   {"1e3", false}, {"1_000", false},
      {" 1", false}, {"1.2.3", false}, {"+-1", false}, {"1,5", false}, {"0x10", false},
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(is_plain_decimal(text), plain) << text;
}

// The limit is on what has to be stored, not on the value: 1 with 29 zero decimals is refused
// though 1 would fit. 0.1e-28 needs 29 decimals as well, and one exponent is too large even for a
// 64-bit integer.
TEST(DecimalParseTest, RefusesValuesThatDoNotFitExactly) {
  const std::vector<std::string> inputs = {
      "79228162514264337593543950336",    // 2^96
      kMaxText + "0",                     // one more digit
      "7.92281625142643375935439503350",  // 29 decimals
      "0.00000000000000000000000000001",  // 29 decimals
      "1.00000000000000000000000000000",  // 29 decimals, even though zeros
      "1e29",                             // coefficient 10^29
      "1e-29",                            // decimals beyond 28
      "8e28",                             // above 2^96 - 1
      "1e99999999999999999999",
      "0.1e-28",
  };
  for (const auto& input : inputs) EXPECT_EQ(Decimal::parse(input), std::nullopt) << input;
}

TEST(DecimalTest, FromIntAndParts) {
  EXPECT_EQ(Decimal::from_int(-42).to_string(), "-42");
  // The magnitude of INT64_MIN does not fit in a signed 64-bit integer, so negating it in that
  // type would overflow.
  EXPECT_EQ(Decimal::from_int(INT64_MIN).to_string(), "-9223372036854775808");
  EXPECT_EQ(Decimal{}.to_string(), "0");
  EXPECT_EQ(text_of(Decimal::from_parts(12345, true, 3)), "-12.345");
  EXPECT_EQ(text_of(Decimal::from_parts(5, false, 5)), "0.00005");
  // A negative flag on a zero coefficient is dropped, while the scale stays.
  EXPECT_EQ(text_of(Decimal::from_parts(0, true, 2)), "0.00");
  EXPECT_EQ(Decimal::from_parts(Decimal::kMaxCoefficient + 1, false, 0), std::nullopt);
  EXPECT_EQ(Decimal::from_parts(1, false, 29), std::nullopt);
  EXPECT_EQ(Decimal::from_parts(1, false, -1), std::nullopt);
}

struct BinaryCase {
  std::string a;
  std::string b;
  std::string expected;  // to_string of the result, or "nullopt"
};

TEST(DecimalArithmeticTest, AddTakesTheLargerScale) {
  // The scale is kept even when the decimals cancel out, as in 0.0. Adding 0.55 to
  // 7922816251426433759354395033 shows a rounding that itself overflows: two decimals are too
  // many, one decimal rounds up to a coefficient of 2^96, just past the limit, and so the sum ends
  // at scale 0.
  const std::vector<BinaryCase> cases = {
      {"1.5", "2.25", "3.75"},
      {"1", "2.00", "3.00"},
      {"0.10", "0.20", "0.30"},
      {"-1.5", "1.5", "0.0"},
      {"-1.5", "0.25", "-1.25"},
      {"1.5", "-2.25", "-0.75"},
      {"-1", "-2.5", "-3.5"},
      {kMaxText, "0", kMaxText},
      {kMaxText, "1", "nullopt"},
      {"-" + kMaxText, "-1", "nullopt"},
      {kMaxText, "-" + kMaxText, "0"},
      // The exact sum has too many digits: decimals are rounded off (half to
      // even) until it fits.
      {"7922816251426433759354395033", "0.45", "7922816251426433759354395033.4"},
      {"7922816251426433759354395033", "0.55", "7922816251426433759354395034"},
      {"7922816251426433759354395033", "0.5", "7922816251426433759354395033.5"},
      {"7922816251426433759354395034", "0.5", "7922816251426433759354395034"},
      {"7922816251426433759354395035", "0.5", "7922816251426433759354395036"},
      {"1", "0.0000000000000000000000000001", "1.0000000000000000000000000001"},
      {"10", "0.0000000000000000000000000001", "10.000000000000000000000000000"},
      {kMaxText, "0.0000000000000000000000000001", kMaxText},
      {"-10000000000000000000000000000", "0.0000000000000000000000000004",
       "-10000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(dec(c.a).checked_add(dec(c.b))), c.expected) << c.a << " + " << c.b;
    // Swapped operands must give the same text, scale and rounding included.
    EXPECT_EQ(text_of(dec(c.b).checked_add(dec(c.a))), c.expected) << c.b << " + " << c.a;
  }
}

TEST(DecimalArithmeticTest, SubTakesTheLargerScale) {
  // Two equal operands leave a zero at the larger scale, so 1 less 1.00 is 0.00. Taking away a
  // negative number can overflow like a sum, which is why the largest value less -1 is refused.
  const std::vector<BinaryCase> cases = {
      {"3.75", "1.5", "2.25"},
      {"1", "1.00", "0.00"},
      {"1.5", "2.25", "-0.75"},
      {"-1.5", "-2.25", "0.75"},
      {"-1", "2.5", "-3.5"},
      {kMaxText, "-1", "nullopt"},
      {"-" + kMaxText, "1", "nullopt"},
      {"0", kMaxText, "-" + kMaxText},
      {"10000000000000000000000000000", "0.0000000000000000000000000004",
       "10000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(dec(c.a).checked_sub(dec(c.b))), c.expected) << c.a << " - " << c.b;
  }
}

TEST(DecimalArithmeticTest, MulTakesTheSumOfScales) {
  // Scales add up, so 25.00 times 0.9 has three decimals. 2^64 times 2^32 - 1 still fits, but 2^48
  // squared is 2^96, one too large, with no decimals to give up. Where the scales add up to 29, a
  // half in the last place goes to the even digit: 0.5 becomes 0, and 1.5 and 2.5 both become 2.
  const std::vector<BinaryCase> cases = {
      {"59.97", "21", "1259.37"},
      {"25.00", "0.9", "22.500"},
      {"1.5", "1.5", "2.25"},
      {"-2", "3.0", "-6.0"},
      {"-2", "-3", "6"},
      {"0", "-3.5", "0.0"},
      {"18446744073709551616", "4294967295", "79228162495817593519834398720"},
      {kMaxText, "1", kMaxText},
      {kMaxText, "2", "nullopt"},
      {kMaxText, kMaxText, "nullopt"},
      {"281474976710656", "281474976710656", "nullopt"},  // 2^96
      {"0.5", kMaxText, "39614081257132168796771975168"},
      // More than 28 decimals: rounded off half to even.
      {"0.00000000000001", "0.000000000000005", "0.0000000000000000000000000000"},
      {"0.00000000000001", "0.000000000000015", "0.0000000000000000000000000002"},
      {"0.00000000000001", "0.000000000000025", "0.0000000000000000000000000002"},
      {"0.00000000000001", "0.0000000000000251", "0.0000000000000000000000000003"},
      {"0.3333333333333333333333333333", "3", "0.9999999999999999999999999999"},
      // The coefficient overflows: decimals are given up until it fits.
      {"7922816251426433759354395033.5", "2", "15845632502852867518708790067"},
      {"3.9614081257132168796771975168", "2", "7.922816251426433759354395034"},
      {kMaxText, "0.0000000000000000000000000001", "7.9228162514264337593543950335"},
      {"79228162514264.337593543950335", "79228162514264.337593543950335",
       "6277101735386680763835789423.0"},
      {"792281625142643.37593543950335", "792281625142643.37593543950335", "nullopt"},
      {"7922816251426.4337593543950335", "7922816251426.4337593543950335",
       "62771017353866807638357894.230"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(dec(c.a).checked_mul(dec(c.b))), c.expected) << c.a << " * " << c.b;
    EXPECT_EQ(text_of(dec(c.b).checked_mul(dec(c.a))), c.expected) << c.b << " * " << c.a;
  }
}

TEST(DecimalArithmeticTest, ExactMulRoundsNothing) {
  // In the first case with trailing zeros, 10 times 1 is 10 at scale 29; dropping the zero gives 1
  // at scale 28 and loses nothing. 0.5 times 0.0100000000000000000000000001 also needs 29 decimals
  // but ends in 5, so it is refused.
  const std::vector<BinaryCase> cases = {
      {"59.97", "21", "1259.37"},
      {"-2", "3.0", "-6.0"},
      {"0.3333333333333333333333333333", "3", "0.9999999999999999999999999999"},
      // Trailing zeros may go where that makes the product fit.
      {"0.0000000000000000000000000010", "0.1", "0.0000000000000000000000000001"},
      {"7922816251426433759354395033.5", "2", "15845632502852867518708790067"},
      // Anything else that does not fit is refused, where checked_mul rounds.
      {"0.5", "0.0100000000000000000000000001", "nullopt"},
      {"0.00000000000001", "0.000000000000005", "nullopt"},
      {"3.9614081257132168796771975168", "2", "nullopt"},
      {kMaxText, "2", "nullopt"},
      {"792281625142643.37593543950335", "792281625142643.37593543950335", "nullopt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(dec(c.a).exact_mul(dec(c.b))), c.expected) << c.a << " * " << c.b;
    EXPECT_EQ(text_of(dec(c.b).exact_mul(dec(c.a))), c.expected) << c.b << " * " << c.a;
  }
}

TEST(DecimalArithmeticTest, DivKeepsTheScaleWhenExactElseExtends) {
  // The scale starts at the dividend's less the divisor's, but not below 0: 12100.00 by 121 keeps
  // two decimals, and 1.00 by 0.5 gets one. 90 by 100 starts at 0 and extends to 0.9, where it is
  // exact. A quotient that never ends is rounded at the largest scale that fits. Dividing by 1e-28
  // multiplies by 10^28, which 7.5 survives and 8 does not.
  const std::vector<BinaryCase> cases = {
      {"12100.00", "121", "100.00"},
      {"1259.37", "100", "12.5937"},
      {"90", "100", "0.9"},
      {"1", "3", "0.3333333333333333333333333333"},
      {"2", "3", "0.6666666666666666666666666667"},
      {"-1", "3", "-0.3333333333333333333333333333"},
      {"1", "-8", "-0.125"},
      {"-6", "-2", "3"},
      {"1.00", "0.5", "2.0"},
      {"1", "0.5", "2"},
      {"1", "0.0000000000000000000000000001", "10000000000000000000000000000"},
      {"7.5", "0.0000000000000000000000000001", "75000000000000000000000000000"},
      {"8", "0.0000000000000000000000000001", "nullopt"},
      {"0", "7", "0"},
      {"0.000", "7", "0.000"},
      {"1", "0", "nullopt"},
      {"1", "0.00", "nullopt"},
      {kMaxText, "1", kMaxText},
      {kMaxText, "0.1", "nullopt"},
      {kMaxText, "10", "7922816251426433759354395033.5"},
      {kMaxText, "3", "26409387504754779197847983445"},
      {kMaxText, "7", "11318308930609191084791992905"},
      {"1", "1024", "0.0009765625"},
      {"2", "7.0", "0.2857142857142857142857142857"},
      {"0.0000000000000000000000000001", "2", "0.0000000000000000000000000000"},
      {"0.0000000000000000000000000003", "2", "0.0000000000000000000000000002"},
      // 8.4033613445378151260504201681 would need a coefficient above 2^96:
      // one decimal fewer is kept.
      {"1000", "119", "8.403361344537815126050420168"},
      {"10", "6", "1.6666666666666666666666666667"},
      {"100", "6", "16.666666666666666666666666667"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(dec(c.a).checked_div(dec(c.b))), c.expected) << c.a << " / " << c.b;
  }
}

TEST(DecimalArithmeticTest, WorkedChains) {
  const Decimal line = *dec("59.97").checked_mul(dec("21"));
  EXPECT_EQ(line.to_string(), "1259.37");
  EXPECT_EQ(text_of(line.checked_div(dec("100"))), "12.5937");

  // The multiplication comes first and is exact, so the division is the only step that rounds
  // before round2.
  const auto net = dec("10").checked_mul(dec("100"))->checked_div(dec("119"));
  ASSERT_TRUE(net.has_value());
  EXPECT_EQ(net->round2().to_string(), "8.40");
  // Multiplying back lands within the last kept decimal.
  const auto back = net->checked_mul(dec("119"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->round2().to_string(), "1000.00");
}

struct RoundCase {
  std::string input;
  int dp;
  std::string expected;
};

TEST(DecimalRoundTest, HalfToEvenWithoutNegativeZero) {
  // Exact halves go to the even digit, but anything beyond the half rounds away from zero: 2.025
  // gives 2.02 and 2.0251 gives 2.03. A dp below 0 acts as 0, and one above the present scale
  // changes nothing, so no zeros are added.
  const std::vector<RoundCase> cases = {
      {"2.025", 2, "2.02"},
      {"2.035", 2, "2.04"},
      {"2.0251", 2, "2.03"},
      {"-2.025", 2, "-2.02"},
      {"-2.035", 2, "-2.04"},
      {"-0.004", 2, "0.00"},
      {"-0.005", 2, "0.00"},
      {"-0.0051", 2, "-0.01"},
      {"1.005", 2, "1.00"},
      {"1.015", 2, "1.02"},
      {"2.5", 2, "2.5"},
      {"2", 2, "2"},
      {"-2.5", 0, "-2"},
      {"3.5", 0, "4"},
      {"0.5", 0, "0"},
      {"12.5937", 2, "12.59"},
      {"8.403361344537815126050420168", 2, "8.40"},
      {"0.0000000000000000000000000005", 0, "0"},
      {"0.5000000000000000000000000001", 0, "1"},
      {kMaxText, 0, kMaxText},
      {"7.9228162514264337593543950335", 27, "7.922816251426433759354395034"},
      {"7.9228162514264337593543950335", 2, "7.92"},
      {"1.23", -1, "1"},
      {"1.23", 40, "1.23"},
  };
  for (const auto& c : cases) {
    const Decimal rounded = dec(c.input).round_dp(c.dp);
    EXPECT_EQ(rounded.to_string(), c.expected) << c.input << " @" << c.dp;
    // The sign is checked apart from the text, as a zero that kept its sign could still print as
    // 0.00.
    EXPECT_EQ(rounded.is_negative(), c.expected.starts_with('-')) << c.input;
  }
  EXPECT_EQ(dec("2.025").round2().to_string(), "2.02");
}

TEST(DecimalRoundTest, TruncateCutsWithoutRounding) {
  // Digits are cut toward zero: 10.559 becomes 10.55 where round_dp would give 10.56. A negative
  // value cut to zero loses its sign.
  const std::vector<RoundCase> cases = {
      {"10.559", 2, "10.55"}, {"10.015", 2, "10.01"}, {"-10.559", 2, "-10.55"},
      {"-0.009", 2, "0.00"},  {"10.5", 2, "10.5"},    {"7.9228162514264337593543950335", 0, "7"},
      {"1.99", -1, "1"},
  };
  for (const auto& c : cases) {
    const Decimal cut = dec(c.input).truncate_dp(c.dp);
    EXPECT_EQ(cut.to_string(), c.expected) << c.input << " @" << c.dp;
    EXPECT_EQ(cut.is_negative(), c.expected.starts_with('-')) << c.input;
  }
}

TEST(DecimalTest, ToStringKeepsTheScale) {
  const std::vector<std::string> texts = {
      "25.00",  "25",     "0.5",         "-0.05", "0.0000000000000000000000000000",
      "100.10", kMaxText, "-" + kMaxText};
  for (const auto& text : texts) EXPECT_EQ(dec(text).to_string(), text);
}

TEST(DecimalTest, ComparesNumericallyAcrossScales) {
  struct CompareCase {
    std::string a;
    std::string b;
    int sign;  // -1, 0, 1
  };
  // The two values with the same 29 digits differ only in scale, so comparing coefficients alone
  // would call them equal. Between negative values the order of the magnitudes turns round.
  const std::vector<CompareCase> cases = {
      {"2.5", "2.50", 0},
      {"0", "-0.00", 0},
      {"1", "0.9999999999999999999999999999", 1},
      {"-1", "-0.9999999999999999999999999999", -1},
      {"-1", "1", -1},
      {"-0.01", "0", -1},
      {kMaxText, "7.9228162514264337593543950335", 1},
      {"-" + kMaxText, "-0.0000000000000000000000000001", -1},
      {"0.0000000000000000000000000001", "0", 1},
      {"100", "99.99", 1},
  };
  for (const auto& c : cases) {
    const Decimal a = dec(c.a);
    const Decimal b = dec(c.b);
    const auto order = a <=> b;
    const int sign = order < 0 ? -1 : (order > 0 ? 1 : 0);
    EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, and == must hold exactly when the order says
    // equal.
    const auto reverse = b <=> a;
    EXPECT_EQ(reverse < 0 ? -1 : (reverse > 0 ? 1 : 0), -c.sign) << c.b << " vs " << c.a;
    EXPECT_EQ(a == b, c.sign == 0);
  }
  // identical also compares the scale, unlike ==, so 2.5 and 2.50 differ here. A minus before zero
  // makes no difference.
  EXPECT_TRUE(dec("2.5").identical(dec("2.5")));
  EXPECT_FALSE(dec("2.5").identical(dec("2.50")));
  EXPECT_TRUE(dec("0").identical(dec("-0")));
}

TEST(DecimalTest, AbsNegateAndConversions) {
  EXPECT_EQ(dec("-2.50").abs().to_string(), "2.50");
  EXPECT_EQ((-dec("2.50")).to_string(), "-2.50");
  EXPECT_EQ((-dec("-2.50")).to_string(), "2.50");
  EXPECT_EQ((-dec("0.00")).to_string(), "0.00");

  // The fraction is cut toward zero and does not count against the range, so 9223372036854775807.9
  // still fits. The range reaches one further below zero than above, hence a case on each side of
  // both bounds.
  EXPECT_EQ(dec("12.99").to_i64(), 12);
  EXPECT_EQ(dec("-12.99").to_i64(), -12);
  EXPECT_EQ(dec("9223372036854775807.9").to_i64(), INT64_MAX);
  EXPECT_EQ(dec("-9223372036854775808").to_i64(), INT64_MIN);
  EXPECT_EQ(dec("9223372036854775808").to_i64(), std::nullopt);
  EXPECT_EQ(dec("-9223372036854775809").to_i64(), std::nullopt);
  EXPECT_EQ(dec(kMaxText).to_i64(), std::nullopt);

  // EXPECT_EQ compares doubles without tolerance, so the conversion must land on the same double
  // as the literal.
  EXPECT_EQ(dec("0.1").to_double(), 0.1);
  EXPECT_EQ(dec("-1259.37").to_double(), -1259.37);
  EXPECT_EQ(dec(kMaxText).to_double(), 79228162514264337593543950335.0);
}

}  // namespace
}  // namespace brevano::core
