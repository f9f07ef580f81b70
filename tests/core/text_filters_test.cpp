/*
 * Checks the filters that drop characters from UTF-8 text and the helpers that split text by
 * character count. Each test runs a table of inputs through the functions and compares the whole
 * result.
 */
#include "core/text_filters.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace brevano::core {
namespace {

TEST(TextFilters, Table) {
  using Filter = std::function<std::string(std::string_view)>;
  // Holding the filter as a std::function lets one table cover all of them; name only labels a
  // failure.
  struct Case {
    const char* name;
    Filter filter;
    std::string_view in, out;
  };
  // Whitespace means the Unicode kind, so U+00A0 and U+202F go but the zero-width U+200B stays.
  // The digit and alphanumeric filters keep ASCII only and drop Arabic-Indic digits and accented
  // letters. A malformed byte survives strip_whitespace but not drop_xml_forbidden. The input with
  // a NUL needs its length of 7 spelled out, or the view would end after "a".
  const Case cases[] = {
      {"strip_whitespace", strip_whitespace, "", ""},
      {"strip_whitespace", strip_whitespace, "NL91 ABNA\t0417\u00A01643\u202F00",
       "NL91ABNA0417164300"},
      {"strip_whitespace", strip_whitespace, "NL91\u200BABNA", "NL91\u200BABNA"},
      {"strip_whitespace", strip_whitespace, "1 234\u00A0567,89", "1234567,89"},
      {"strip_whitespace", strip_whitespace, "a\u3000b\u2028c\u0085d", "abcd"},
      {"strip_whitespace_and_dots", strip_whitespace_and_dots, "", ""},
      {"strip_whitespace_and_dots", strip_whitespace_and_dots, "NL 8001.23.456.B01",
       "NL800123456B01"},
      {"strip_whitespace_and_dots", strip_whitespace_and_dots, "BE-0123/45 6", "BE-0123/456"},
      {"digits_only", digits_only, "", ""},
      {"digits_only", digits_only, "12.34 56 78", "12345678"},
      {"digits_only", digits_only, "\u0661\u0662\uFF13", ""},
      {"alphanumeric_only", alphanumeric_only, "", ""},
      {"alphanumeric_only", alphanumeric_only, "nl-8001 \u00C9\u00DFx9", "nl8001x9"},
      {"malformed bytes are characters", strip_whitespace, "a\xFF b",
       "a\xFF"
       "b"},
      {"drop_xml_forbidden", drop_xml_forbidden, "a\tb\nc\rd", "a\tb\nc\rd"},
      {"drop_xml_forbidden", drop_xml_forbidden,
       std::string_view("a\0b\x01"
                        "c\x1F\x7F",
                        7),
       "abc\x7F"},
      {"drop_xml_forbidden", drop_xml_forbidden, "x\uFFFEy\uFFFFz\uFFFD", "xyz\uFFFD"},
      {"drop_xml_forbidden", drop_xml_forbidden, "\u00E9\U0001F600\xFF\xC3", "\u00E9\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filter(c.in), c.out) << c.name << ": " << c.in;
}

TEST(TextFilters, CharacterCounts) {
  struct Case {
    std::string_view text;
    std::size_t n;
    std::string_view first, after;
  };
  const Case cases[] = {
      {"", 2, "", ""},
      {"N", 2, "N", ""},
      {"NL", 2, "NL", ""},
      {"NL123", 2, "NL", "123"},
      {"\u00C91x", 2, "\u00C91", "x"},
      {"abc", 0, "", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_chars(c.text, c.n), c.first) << c.text;
    EXPECT_EQ(chars_after(c.text, c.n), c.after) << c.text;
    // Both helpers must cut at the same place, so that joining the parts loses or repeats no byte.
    EXPECT_EQ(first_chars(c.text, c.n) + chars_after(c.text, c.n), c.text);
  }
}

}  // namespace
}  // namespace brevano::core
