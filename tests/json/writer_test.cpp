// The writer: escaping, repair of invalid UTF-8, key order, numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/writer.hpp"

namespace brevano::json {
namespace {

// Gives the string tests a fresh buffer per call, so the result holds one quoted string and
// nothing else.
std::string json_string(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

TEST(WriterStrings, EscapesOnlyWhatTheStoredTextsEscape) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The string of control bytes passes its length of 3, since it starts with a zero byte that
  // would otherwise end it at once. E2 82 is the valid start of a three-byte sequence, so it is
  // repaired as one unit. ED A0 80 encodes a surrogate; A0 may not follow ED, so each of the three
  // bytes is replaced by itself.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      // Ill-formed UTF-8 is repaired, one U+FFFD per broken sequence.
      {"a\xFFz", "\"a\xEF\xBF\xBDz\""},
      {"a\xE2\x82z", "\"a\xEF\xBF\xBDz\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"end\xC3", "\"end\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.written) << c.text;
}

TEST(WriterNumbers, WritesTheShortestRoundTripForm) {
  struct Case {
    double value;
    std::string written;
  };
  // The layout changes between 1e15, written out in full, and 1e16. Whole values keep a .0, zero
  // keeps its sign, and infinity and NaN become null because JSON has no number for them.
  const Case cases[] = {
      {1.5, "1.5"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e100, "1e100"},
      {1e300, "1e300"},
      {5.0, "5.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {0.001, "0.001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer(out).number(c.value);
    EXPECT_EQ(out, c.written);
  }
}

TEST(WriterObjects, SortsKeysAtEveryDepthUnlessToldOtherwise) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("zeta");
  w.begin_array();
  w.integer(-1);
  w.begin_object();
  w.key("b");
  w.boolean(true);
  w.key("a");
  w.null();
  w.end_object();
  w.end_array();
  w.key("alpha");
  // The order given here holds for this object alone: y stays before x, while the enclosing object
  // still sorts alpha between al and zeta.
  w.begin_object(KeyOrder::AsWritten);
  w.key("y");
  w.unsigned_integer(2);
  w.key("x");
  w.string("s");
  w.end_object();
  w.key("al");
  w.raw("{}");
  w.end_object();
  EXPECT_EQ(out, R"({"al":{},"alpha":{"y":2,"x":"s"},"zeta":[-1,{"a":null,"b":true}]})");
}

TEST(WriterObjects, AppendsAfterExistingText) {
  // Sorting may only move the members of the object being closed. The prefix and the opening
  // bracket stay in place, and the empty second object still gets its comma.
  std::string out = "prefix:";
  Writer w(out);
  w.begin_array();
  w.begin_object();
  w.key("b");
  w.integer(1);
  w.key("a");
  w.integer(2);
  w.end_object();
  w.begin_object();
  w.end_object();
  w.end_array();
  EXPECT_EQ(out, R"(prefix:[{"a":2,"b":1},{}])");
}

}  // namespace
}  // namespace brevano::json
