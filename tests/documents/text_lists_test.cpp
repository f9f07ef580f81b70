/*
 * Checks how free text becomes the lists a document shows. Address lines and notes are filtered
 * but never altered, whereas a text body is cut into paragraphs, trimmed and joined line by line.
 * The last test fixes the JSON shape of those paragraphs.
 */
#include "documents/text_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/decode.hpp"

namespace brevano::documents {
namespace {

using Texts = std::vector<std::string>;

TEST(NonBlankLines, KeepsOnlyTextsWithContentUnchanged) {
  struct Case {
    Texts in;
    Texts out;
  };
  // White space includes Unicode's, such as U+3000, so a list of nothing else comes out empty.
  const Case cases[] = {
      {{"Dorpsstraat 1", "   "}, {"Dorpsstraat 1"}},
      {{" ", "1234 AB Utrecht"}, {"1234 AB Utrecht"}},
      {{"", "\t \u3000"}, {}},
      {{"Dorpsstraat 1 ", "1234 AB Utrecht"}, {"Dorpsstraat 1 ", "1234 AB Utrecht"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_non_blank_lines(c.in), c.out);
}

TEST(NonBlankLines, NoteListHoldsANoteWithContentOnly) {
  EXPECT_EQ(non_blank_note_list(std::nullopt), Texts{});
  EXPECT_EQ(non_blank_note_list("   "), Texts{});
  EXPECT_EQ(non_blank_note_list(" Betaal binnen 14 dagen"), Texts{" Betaal binnen 14 dagen"});
}

TEST(TextBlocks, SplitsParagraphsAndJoinsTheirLines) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  // A single line break becomes one space and any run of blank lines is one cut. Only \n breaks a
  // line, so the \r before it stays in the text.
  const Case cases[] = {
      {"", {}},
      {"\n\n \n\n\n  ", {}},
      {"Geachte heer,\nWilt u betalen?\n\nMet vriendelijke groet",
       {"Geachte heer, Wilt u betalen?", "Met vriendelijke groet"}},
      {"two  spaces\n\n\n\nnext", {"two  spaces", "next"}},
      {"line one\r\nline two", {"line one\r line two"}},
      {"  padded  \n\n", {"padded"}},
      {"\xC2\xA0"
       "Beste klant,\t\n\n\xE2\x80\x83",
       {"Beste klant,"}},  // Unicode white space
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& block : collect_text_blocks(c.in)) got.push_back(block.tekst);
    EXPECT_EQ(got, c.out) << c.in;
  }
}

TEST(TextBlocks, WriteAsTekstObjects) {
  EXPECT_EQ(json::to_json(collect_text_blocks("a\n\nb")), R"([{"tekst":"a"},{"tekst":"b"}])");
}

}  // namespace
}  // namespace brevano::documents
