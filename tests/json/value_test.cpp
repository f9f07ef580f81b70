// The generic JSON value: reading, key order, numbers, writing back.
#include <gtest/gtest.h>

#include "json/value.hpp"

namespace brevano::json {
namespace {

// Each row pairs the text handed to the parser with the exact bytes expected from writing the
// parsed value back.
struct RoundTrip {
  std::string input;
  std::string written;
};

class ValueRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// ASSERT ends the case before the value is dereferenced, and a rejected input shows the parser's
// own error text.
TEST_P(ValueRoundTrip, IsWrittenBackCompactSortedAndNormalised) {
  const auto value = parse(GetParam().input);
  ASSERT_TRUE(value.has_value()) << value.error().text();
  EXPECT_EQ(to_text(*value), GetParam().written);
}

// The number rows sit on the edges of the 64-bit types. 18446744073709551615 is 2^64-1 and keeps
// its digits; one more no longer fits and comes back as a double, 1.8446744073709552e19. -2^63 and
// its lower neighbour behave alike, and 1e-400 underflows to 0.0. For a repeated key the last
// value wins. The last row leaves the raw literal for \x7f, because that byte is expected
// unescaped.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueRoundTrip,
    ::testing::Values(RoundTrip{"null", "null"}, RoundTrip{" true ", "true"},
                      RoundTrip{"[ ]", "[]"}, RoundTrip{"{ }", "{}"}, RoundTrip{"1.50", "1.5"},
                      RoundTrip{"1.0", "1.0"}, RoundTrip{"-0", "-0.0"}, RoundTrip{"1e100", "1e100"},
                      RoundTrip{"1E2", "100.0"},
                      RoundTrip{"18446744073709551615", "18446744073709551615"},
                      RoundTrip{"18446744073709551616", "1.8446744073709552e19"},
                      RoundTrip{"-9223372036854775808", "-9223372036854775808"},
                      RoundTrip{"-9223372036854775809", "-9.223372036854776e18"},
                      RoundTrip{"0.0001", "0.0001"}, RoundTrip{"1e-7", "1e-7"},
                      RoundTrip{"1e-400", "0.0"},
                      RoundTrip{R"({"b":1,"a":{"d":[true,false],"c":"x"}})",
                                R"({"a":{"c":"x","d":[true,false]},"b":1})"},
                      RoundTrip{R"({"k":1,"k":2})", R"({"k":2})"},
                      RoundTrip{R"("\u0001\u001f\u007f/")", R"("\u0001\u001f)"
                                                            "\x7f"
                                                            R"(/")"}));

TEST(ValueAccess, FindsMembersAndReadsNumbers) {
  const auto value = parse(R"({"n":-5,"u":18446744073709551615,"f":2.5,"s":"x","a":[1]})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->find("n")->as_i64(), -5);
  EXPECT_EQ(value->find("u")->as_u64(), 18446744073709551615ull);
  // 2^64-1 lies above the signed maximum of 9223372036854775807, so the signed reading has to be
  // empty instead of wrapping to -1.
  EXPECT_FALSE(value->find("u")->as_i64().has_value());
  EXPECT_EQ(value->find("f")->as_double(), 2.5);
  EXPECT_EQ(value->find("f")->as_number()->text, "2.5");
  EXPECT_EQ(*value->find("s")->as_string(), "x");
  EXPECT_EQ(value->find("a")->as_array()->size(), 1u);
  EXPECT_EQ(value->find("missing"), nullptr);
}

// The second set of zeta replaces the 1, so the key appears once, with true.
TEST(ValueBuild, SetKeepsKeyOrder) {
  Value value;
  value.set("zeta", Value(1));
  value.set("alpha", Value("a"));
  value.set("zeta", Value(true));
  EXPECT_EQ(to_text(value), R"({"alpha":"a","zeta":true})");
  EXPECT_EQ(to_text(Value(Value::Object{{"b", 1}, {"a", nullptr}})), R"({"a":null,"b":1})");
}

TEST(ValueErrors, PathLeadsThroughMembersAndElements) {
  const auto value = parse(R"({"a":[{"b":tru}]})");
  ASSERT_FALSE(value.has_value());
  // Parsing breaks off in the word tru: member a, element 0, member b.
  EXPECT_EQ(value.error().path_text(), "a[0].b");
}

TEST(ValueNesting, DeepArraysInsideAValueCountLevels) {
  // The object adds one level to the 127 arrays, making 128. The brackets balance, so depth is the
  // only thing to reject.
  std::string text = R"({"a":)" + std::string(127, '[') + std::string(127, ']') + "}";
  const auto value = parse(text);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace brevano::json

namespace brevano::json {
namespace {

TEST(ValueBuild, IntegersOfEveryTypeAndDoubles) {
  // 1 << 63 is one more than a signed 64-bit integer can hold, so it must stay unsigned to be
  // written as a positive number.
  EXPECT_EQ(to_text(Value(Value::Array{Value(5u), Value(-5LL), Value(std::uint64_t{1} << 63),
                                       Value(short{-1}), Value(2.0), Value(false)})),
            "[5,-5,9223372036854775808,-1,2.0,false]");
  EXPECT_EQ(Value(7).as_i64(), 7);
  EXPECT_EQ(Value(-7).as_number()->text, "-7");
}

}  // namespace
}  // namespace brevano::json
