/*
 * Checks the dunning letter at two levels: how wrap_paragraphs breaks body text into lines, and
 * what can be read back from the PDF that render_dunning_pdf draws. The PDF tests share one sample
 * letter, change the fields or style they are about, render it, and look for words in the
 * extracted text or at positions on a page. Heights count upwards from the foot of the page, so
 * moving down the letter subtracts. The expected heights build on one another: a changed step in
 * the layout shifts what is drawn below it.
 */
#include "documents/letter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_samples.hpp"
#include "pdf_test_support.hpp"

namespace brevano::documents {
namespace {

using testing::dec;
using testing::expect_at;
using testing::pdf_of;
using testing::PdfFile;

DunningLetterView sample_letter(core::DocLang lang = core::DocLang::Nl) {
  DunningLetterView view;
  view.lang = lang;
  view.currency = "EUR";
  // U+0132 here and U+0141 in the relation's name lie outside Latin-1, so the text checks also
  // cover letters a plain Latin-1 encoding would lose.
  view.company_name = "Bakkerij \u0132sselmeer";
  view.company_lines = {"Dorpsstraat 1", "IBAN: NL91ABNA0417164300"};
  view.letter_date = "2026-12-17";
  view.relation_name = "Caf\u00e9 \u0141azienki";
  view.relation_lines = {"Rue de la Paix 3", "75002 Paris"};
  view.subject = "Herinnering 2026-0042";
  view.body = "Geachte heer, mevrouw,\n\nWij ontvingen uw betaling nog niet.";
  view.invoice_number = "2026-0042";
  view.invoice_date = "2026-10-01";
  view.invoice_due_date = "2026-11-01";
  // The total is a field of its own: 100 + 40 + 1.5 = 141.5. A test that changes an amount has to
  // set total_due to match.
  view.outstanding = dec("100");
  view.costs = dec("40");
  view.interest = dec("1.5");
  view.total_due = dec("141.5");
  return view;
}

// The fixed coordinates in the tests below hold for a default-constructed style; another layout
// may place things elsewhere.
PdfFile render(const DunningLetterView& view, const PdfStyle& style = PdfStyle{}) {
  return pdf_of(render_dunning_pdf(view, style));
}

// Single spaces between the words and none at the end, so n words measure 11n - 1 characters: 87
// for eight, 98 for nine.
std::string words_of(int count, char letter) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + std::string(10, letter);
  return text;
}

TEST(LetterBody, WrapsParagraphsByCharacterCount) {
  // Each é takes two bytes in UTF-8, so two of these runs and a space are 95 characters but 189
  // bytes; counting bytes would break the line.
  const std::string e47 = [] {
    std::string s;
    for (int i = 0; i < 47; ++i) s += "\u00e9";
    return s;
  }();
  const std::string word120(120, 'w');
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> lines;
  };
  // The limit is 95 characters, spaces included, so eight ten-letter words (87) fit and a ninth
  // (98) starts a new line. A final line feed leaves an empty last line, and an empty body still
  // gives one line. No-break and em spaces separate words just as tabs do.
  const Case cases[] = {
      {"two paragraphs",
       "Eerste alinea.\n\nTweede alinea.",
       {"Eerste alinea.", "", "Tweede alinea."}},
      {"windows line ends and a final line feed",
       "Eerste\r\n\r\nTweede\r\n",
       {"Eerste", "", "Tweede", ""}},
      {"eighteen ten-letter words",
       words_of(18, 'x'),
       {words_of(8, 'x'), words_of(8, 'x'), words_of(2, 'x')}},
      {"95 characters fit",
       std::string(47, 'a') + " " + std::string(47, 'b'),
       {std::string(47, 'a') + " " + std::string(47, 'b')}},
      {"96 do not",
       std::string(47, 'a') + " " + std::string(48, 'b'),
       {std::string(47, 'a'), std::string(48, 'b')}},
      {"accented letters count once", e47 + " " + e47, {e47 + " " + e47}},
      {"a long word stands alone, uncut", "kort " + word120 + " ook", {"kort", word120, "ook"}},
      {"runs of white space", "  een\t\ttwee\u00a0drie  \u2003vier ", {"een twee drie vier"}},
      {"empty", "", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrap_paragraphs(c.body), c.lines);
  }
}

TEST(LetterPdf, ShowsTheLabelsAndAmountsOfTheCustomersLanguage) {
  // The longest labels are cut before their amounts (tested on their own
  // below), so only their beginnings are looked for.
  struct Case {
    core::DocLang lang;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {core::DocLang::Nl,
       {"Datum: 2026-12-17", "Betreft: Herinnering 2026-0042",
        "Factuur 2026-0042 (vervallen 2026-11-01)", "Openstaand", "Incassokosten", "Rente",
        "Te voldoen"}},
      {core::DocLang::En,
       {"Date: 2026-12-17", "Subject: Herinnering", "Invoice 2026-0042 (due 2026-11-01)",
        "Outstanding", "Collection costs", "Interest", "Total to pay"}},
      {core::DocLang::De,
       {"Datum: 2026-12-17", "Betreff: Herinnering", "Rechnung 2026-0042 (f\u00e4llig 2026-11-01)",
        "Offener Betrag", "Inkassokosten", "Zinsen", "Zu zahlen"}},
      {core::DocLang::Fr,
       {"Date: 2026-12-17", "Objet: Herinnering",
        "Facture 2026-0042 (\u00e9ch\u00e9ance 2026-11-01)", "Montant d\u00fb", "Frais de",
        "Int\u00e9r\u00eats", "Total \u00e0 payer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::to_text(c.lang));
    const PdfFile pdf = render(sample_letter(c.lang));
    const std::string text = pdf.text();
    // Only the labels follow the language. The subject and body are the sender's own text and stay
    // Dutch, and amounts keep the decimal comma, in English too.
    std::vector<std::string> expected = c.texts;
    expected.insert(expected.end(),
                    {"Bakkerij \u0132sselmeer", "Caf\u00e9 \u0141azienki", "Geachte heer, mevrouw,",
                     "Wij ontvingen uw betaling nog niet.", "\u20ac 100,00", "\u20ac 40,00",
                     "\u20ac 1,50", "\u20ac 141,50"});
    for (const auto& wanted : expected) {
      EXPECT_NE(text.find(wanted), std::string::npos) << "missing: " << wanted << "\n" << text;
    }
    EXPECT_EQ(pdf.pages(), 1);
  }
}

TEST(LetterPdf, CostsAndInterestOnlyWhenAboveZero) {
  DunningLetterView view = sample_letter();
  view.costs = dec("0");
  // A negative amount has to be left out just as zero is.
  view.interest = dec("-2");
  view.total_due = dec("100");
  const PdfFile pdf = render(view);
  const std::string text = pdf.text();
  EXPECT_EQ(text.find("Incassokosten"), std::string::npos);
  EXPECT_EQ(text.find("Rente"), std::string::npos);
  // Outstanding, 5, 1 to the rule, 6 to the total.
  const auto outstanding = pdf.word("Openstaand");
  ASSERT_TRUE(outstanding);
  // The missing words alone would not reveal rows left blank; the total standing 12 below the
  // outstanding amount shows that the omitted rows take no height.
  expect_at(pdf, "Te", 155, outstanding->y - 12);
}

TEST(LetterPdf, LabelsBesideTheirAmountsNeverReachThem) {
  for (const auto lang :
       {core::DocLang::Nl, core::DocLang::En, core::DocLang::De, core::DocLang::Fr}) {
    for (const auto layout : {PdfLayout::Modern, PdfLayout::Klassiek, PdfLayout::Compact,
                              PdfLayout::Ruim, PdfLayout::Strak}) {
      SCOPED_TRACE(::testing::Message() << core::to_text(lang) << " " << static_cast<int>(layout));
      const auto& label = dunning_labels(lang);
      const std::pair<std::string_view, double> labels[] = {
          {label.outstanding, 9}, {label.costs, 9}, {label.interest, 9}, {label.total_due, 11}};
      const auto lines =
          testing::amount_lines(render(sample_letter(lang), testing::style_of(layout)));
      // Labels and lines are paired by index, from the outstanding amount to the total. The
      // sample's costs and interest are above zero, so all four rows are drawn; a missing one
      // would pair the rest wrongly.
      ASSERT_EQ(lines.size(), std::size(labels));
      for (std::size_t i = 0; i < lines.size(); ++i) {
        testing::expect_label_clear(lines[i], labels[i].first, labels[i].second);
      }
    }
  }
}

TEST(LetterPdf, PlacesDateAddresseeSubjectAndBody) {
  const PdfFile pdf = render(sample_letter());
  expect_at(pdf, "Bakkerij", 20, 285);
  expect_at(pdf, "Datum:", 130, 250);
  // The letterhead ends above 250: the addressee starts level with the date.
  expect_at(pdf, "Caf\u00e9", 20, 250);
  // The name takes a step of 5 and the address line after it 4.5, which gives 245 and 240.5.
  expect_at(pdf, "Rue", 20, 245);
  expect_at(pdf, "75002", 20, 240.5);
  // 4.5 and 10 to the subject, 8 to the body; an empty line adds 3.5.
  expect_at(pdf, "Betreft:", 20, 226);
  expect_at(pdf, "Geachte", 20, 218);
  expect_at(pdf, "Wij", 20, 218 - 8.5);
  // 5 and 6, the rule, 6 to the summary.
  expect_at(pdf, "Factuur", 20, 209.5 - 17);
  expect_at(pdf, "Openstaand", 155, 192.5);
}

TEST(LetterPdf, SummaryMovesToANewPageWithoutThirtyMillimetresToSpare) {
  struct Case {
    int body_lines;
    int page;
    double summary_y;
  };
  // The body starts at 218, 5 per line, then 6 before the room test of 30.
  for (const Case& c : {Case{30, 1, 218 - 150 - 12}, Case{35, 2, 285 - 6}}) {
    SCOPED_TRACE(c.body_lines);
    DunningLetterView view = sample_letter();
    view.body.clear();
    for (int i = 0; i < c.body_lines; ++i) view.body += "Regel " + std::to_string(i) + "\n";
    // A trailing line feed would count as one more, empty line and lower the summary.
    view.body.pop_back();
    PdfStyle style;
    // The blanks around the text must not shift it: its first word is expected exactly at the left
    // margin of 20.
    style.footer = " Dank u ";
    const PdfFile pdf = render(view, style);
    EXPECT_EQ(pdf.pages(), c.page);
    expect_at(pdf, "Factuur", 20, c.summary_y, c.page);
    expect_at(pdf, "Dank", 20, 15, c.page);
  }
}

}  // namespace
}  // namespace brevano::documents
