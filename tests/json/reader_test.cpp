// The reader's own failures: message, class and position, on any JSON value.
#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"

namespace brevano::json {
namespace {

// A failure at the end of the text has the number of bytes on that line as its column: `[1` ends
// at column 2, the empty text at column 0.
struct SyntaxCase {
  std::string input;
  std::string text;  // Error::text(): path, message and position
};

class ReaderSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(ReaderSyntax, FailsWithTheReadersMessageAndPosition) {
  const auto& c = GetParam();
  // `FirstValue` keeps the check for trailing text out of play, so a row must fail inside its
  // first value. `01` shows this: the 1 is refused as part of the number, not left as following
  // text.
  const auto value = parse(c.input, EndMode::FirstValue);
  ASSERT_FALSE(value.has_value()) << c.input;
  EXPECT_EQ(value.error().text(), c.text) << c.input;
  // Running out of text counts as a syntax failure too, so the EOF rows pass the same check.
  EXPECT_TRUE(value.error().is_syntax()) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderSyntax,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[", "[0]: EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[1", "[1]: EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"[1,", "[1]: EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[1,]", "[1]: trailing comma at line 1 column 4"},
        SyntaxCase{"[1 2]", "[1]: expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        // The colon belongs to the object: the key is not in the path.
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{\"a\":{\"b\" 1}}", "a: expected `:` at line 1 column 11"},
        SyntaxCase{"{\"a\":{\"b\":1,}}", "a.?: trailing comma at line 1 column 13"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{\"a\":[1,{\"b\":x}]}", "a[1].b: expected value at line 1 column 14"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"x", "expected value at line 1 column 1"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.x", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e+x", "invalid number at line 1 column 4"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"a\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
        SyntaxCase{"\"\\q\"", "invalid escape at line 1 column 3"},
        // Escapes fail on the byte that breaks them.
        SyntaxCase{"\"\\u12x4\"", "invalid escape at line 1 column 6"},
        SyntaxCase{"\"\\u12\"", "invalid escape at line 1 column 6"},
        SyntaxCase{"\"\\ux\"", "invalid escape at line 1 column 4"},
        SyntaxCase{"\"\\u1", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"\\", "EOF while parsing a string at line 1 column 2"},
        SyntaxCase{"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\ud800\\x\"", "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"\"\\ud800\\u12\"", "invalid escape at line 1 column 12"},
        SyntaxCase{"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
        SyntaxCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\ud800\\u0041\"",
                   "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"[\n  1,\n  x]", "[1]: expected value at line 3 column 3"}));

// `depth` must not be negative, or the cast would turn it into a huge length. Depth 2 gives
// `[[]]`.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ReaderNesting, ReadsAHundredAndTwentySevenLevelsAndRefusesTheNext) {
  EXPECT_TRUE(parse(nested_arrays(127)).has_value());
  // The 128th opening bracket goes over the limit and is refused on the spot, so the column is 128
  // and the closing brackets are not reached.
  const auto refused = parse(nested_arrays(128));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded");
  EXPECT_TRUE(refused.error().is_syntax());
  EXPECT_EQ(refused.error().column(), 128u);
}

TEST(ReaderEndModes, FirstValueIgnoresTheRestOnlyWhiteSpaceRefusesIt) {
  // The second brace opens an object that is never closed, so success here proves that reading
  // stopped after `{}`.
  EXPECT_TRUE(parse("{} {", EndMode::FirstValue).has_value());
  EXPECT_TRUE(parse("[1] \n\t\r", EndMode::OnlyWhiteSpace).has_value());
  const auto refused = parse("[1] x", EndMode::OnlyWhiteSpace);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "trailing characters at line 1 column 5");
  // A surplus closing bracket is trailing text like the x above, although the array before it is
  // complete.
  EXPECT_FALSE(parse("[1]]", EndMode::OnlyWhiteSpace).has_value());
}

TEST(ReaderStrings, DecodesEscapesAndSurrogatePairs) {
  const auto value = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value->as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace brevano::json
