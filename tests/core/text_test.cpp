/*
 * Checks the text helpers for trimming, case mapping, case-blind comparison and UTF-8 validity,
 * and the conversion between DocLang and its text. The ASCII helpers leave bytes outside ASCII
 * alone, while the Unicode ones may change the length of the text. DocLang has a strict reader
 * that refuses unknown text and a lenient one that falls back to Dutch.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/doc_lang.hpp"

namespace brevano::core {
namespace {

struct TrimCase {
  std::string input;
  std::string trimmed;
};

TEST(TextTest, TrimWsRemovesUnicodeWhiteSpaceAtBothEnds) {
  // A \x escape takes in every hex digit that follows it, so "\xA0" and "abc" have to be separate
  // literals; joined, they would read as one oversized escape.
  const std::vector<TrimCase> cases = {
      {"", ""},
      {"abc", "abc"},
      {"  abc\t\n", "abc"},
      {"\v\f\rabc", "abc"},
      {"a b", "a b"},
      {"\xC2\xA0"
       "abc"
       "\xC2\xA0",
       "abc"},  // U+00A0 no-break space
      {"\xE3\x80\x80"
       "abc"
       "\xE3\x80\x80",
       "abc"},  // U+3000 ideographic space
      {"\xC2\x85"
       "x"
       "\xE2\x80\xA8",
       "x"},  // U+0085, U+2028
      {"\xE1\x9A\x80"
       "x"
       "\xE2\x80\x8A",
       "x"},  // U+1680, U+200A
      {"\xE2\x80\xAF"
       "x"
       "\xE2\x81\x9F",
       "x"},  // U+202F, U+205F
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},                      // U+200B is not White_Space
      {"\xC3\xA9 ", "\xC3\xA9"},  // é kept
      {"x\xA0", "x\xA0"},         // a stray continuation byte is no space
      {"\xC2", "\xC2"},           // truncated sequence kept
      {" \xC2\xA0\xE3\x80\x80 ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_ws(c.input), c.trimmed) << c.input;
    // is_blank must agree with trim_ws: a text is blank exactly when trimming leaves nothing,
    // which includes the empty text.
    EXPECT_EQ(is_blank(c.input), c.trimmed.empty()) << c.input;
  }
}

TEST(TextTest, AsciiCaseMappingLeavesOtherBytesAlone) {
  EXPECT_EQ(to_ascii_lower("AbC-\xC3\x89z"), "abc-\xC3\x89z");
  // The two bytes of the accented letter pass through unchanged, so UTF-8 text stays well formed
  // while the ASCII letters around it change.
  EXPECT_EQ(to_ascii_upper("AbC-\xC3\xA9z"), "ABC-\xC3\xA9Z");
  EXPECT_EQ(to_ascii_lower(""), "");
}

TEST(TextTest, AsciiIequalsFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("chunked", "chunked "));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É and é: not ASCII
  EXPECT_FALSE(ascii_iequals("[", "{"));                // 0x5B and 0x7B differ by 32 too
}

TEST(TextTest, UnicodeLowerMapsFully) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ÉCOLE Straße", "école straße"},
      // Final sigma, and a capital that lower-cases to two characters.
      {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
      {"İ", "i\u0307"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unicode_lower(in), out) << in;
}

TEST(TextTest, UnicodeUpperMapsFully) {
  // Upper-casing can lengthen the text too: sharp s becomes SS. The single character for the small
  // dž digraph maps to its one-character capital and is not split into two letters.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"de", "DE"},
      {"école straße", "ÉCOLE STRASSE"},
      {"be0123.456-x", "BE0123.456-X"},
      {"ﬁ", "FI"},
      {"école ǆ", "ÉCOLE Ǆ"},
      // A small ligature becomes two capitals; digits and marks stay.
      {"ﬁx-2¹", "FIX-2¹"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unicode_upper(in), out) << in;
}

TEST(TextTest, ValidUtf8RefusesMalformedSequences) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii", true},
      {"\xE2\x82\xAC and \xC4\x9F", true},  // euro sign, g with breve
      {"\xF0\x9F\x98\x80", true},           // U+1F600
      {"\xC0\xAF", false},                  // overlong "/"
      {"\xED\xA0\x80", false},              // surrogate
      {"\xF4\x90\x80\x80", false},          // past U+10FFFF
      {"\xE2\x82", false},                  // truncated
      {"\x80", false},                      // lone continuation byte
      {"\xFF", false},
  };
  for (const auto& [text, valid] : cases) {
    // PrintToString escapes the malformed bytes, which keeps the failure message readable.
    EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
  }
}

TEST(DocLangTest, TextsRoundTripExactly) {
  for (const DocLang lang : {DocLang::Nl, DocLang::En, DocLang::De, DocLang::Fr}) {
    EXPECT_EQ(doc_lang_from_text(to_text(lang)), lang);
  }
  // The strict reader neither trims nor folds case, so only the exact texts from to_text are
  // accepted.
  EXPECT_EQ(doc_lang_from_text("EN"), std::nullopt);
  EXPECT_EQ(doc_lang_from_text(" en"), std::nullopt);
  EXPECT_EQ(doc_lang_from_text(""), std::nullopt);
}

TEST(DocLangTest, ParseTrimsAndFoldsCaseElseNl) {
  // Trimming covers Unicode spaces such as U+00A0. The whole remaining text must match a code:
  // "english" is not taken as "en" and ends up as Nl, like "es" and the empty text.
  const std::vector<std::pair<std::string, DocLang>> cases = {
      {" EN", DocLang::En},
      {"EN ", DocLang::En},
      {"De", DocLang::De},
      {"fr", DocLang::Fr},
      {"\xC2\xA0"
       "fr",
       DocLang::Fr},
      {"nl", DocLang::Nl},
      {"", DocLang::Nl},
      {"es", DocLang::Nl},
      {"english", DocLang::Nl},
  };
  for (const auto& [text, lang] : cases) EXPECT_EQ(parse_doc_lang(text), lang) << text;
}

}  // namespace
}  // namespace brevano::core
