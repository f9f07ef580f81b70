/*
 * Renders document views to PDF and checks what can be read back from the file: texts, word
 * positions, fonts, images, pixels and page breaks. A test takes the sample view, changes the
 * parts it is about, and passes it with a style through render(), whose result answers the
 * questions. No store is involved, as a view holds its texts and amounts ready to print. Positions
 * are in millimetres, with y counted upwards from the foot of the page. The expected ones are sums
 * of the layout's fixed steps, starting from the sample's own number of lines, so changing either
 * means working them out again.
 */
#include "documents/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "document_samples.hpp"
#include "pdf_test_support.hpp"

namespace brevano::documents {
namespace {

using invoicing::DocKind;
using layout::DocumentView;
using layout::DocumentViewLine;
using testing::dec;
using testing::expect_at;
using testing::pdf_of;
using testing::PdfFile;
using testing::Word;

// The quantity is fixed at 3 and the amount is taken as given, so callers pass three times the
// price themselves, as in 1234.5 and 3703.50.
DocumentViewLine item(std::string description, std::string price, std::string amount,
                      std::optional<std::string> unit = std::nullopt) {
  DocumentViewLine line;
  line.description = std::move(description);
  line.unit = std::move(unit);
  line.quantity = "3";
  line.unit_price = dec(price);
  line.vat_label = "21%";
  line.amount = dec(amount);
  return line;
}

// The amounts agree with each other: 21% of 3703.50 is 777.735, rounded to 777.74, which makes
// 4481.24 together. Nothing recalculates them, so a test that changes one changes the others
// itself if it needs them to match.
DocumentView sample_view(core::DocLang lang = core::DocLang::Nl, DocKind kind = DocKind::Invoice) {
  DocumentView view;
  view.lang = lang;
  view.kind = kind;
  view.currency = "EUR";
  // This letter and the first one of the customer's second name lie outside Latin-1, so they read
  // back only if the fonts and their text mapping go beyond it.
  view.company_name = "Bakkerij \u0132sselmeer";
  view.company_lines = {"Dorpsstraat 1", "BTW: NL001234567B01"};
  view.number = "2026-0042";
  view.issue_date = "2026-12-01";
  view.due_date = "2026-12-31";
  view.reference = "PO-7";
  view.relation_name = "Caf\u00e9 \u0141azienki";
  // The number of lines matters: the positions of the table and everything below it are worked out
  // for three of them.
  view.relation_lines = {"Rue de la Paix 3", "75002 Paris", "BTW: FR12345678901"};
  DocumentViewLine heading;
  // A text line fills the width of the table and prints no quantity, price or amount.
  heading.is_text = true;
  heading.description = "Werkzaamheden december";
  view.lines = {heading, item("Advies", "1234.5", "3703.50", "uur")};
  view.net = dec("3703.50");
  view.vat = dec("777.74");
  view.gross = dec("4481.24");
  return view;
}

PdfFile render(const DocumentView& view, const PdfStyle& style = PdfStyle{}) {
  return pdf_of(render_document_pdf(view, style));
}

// Goes on after a missing text, so one run reports them all, each with the full text of the page.
void expect_texts(const std::string& text, const std::vector<std::string>& expected) {
  for (const auto& wanted : expected) {
    EXPECT_NE(text.find(wanted), std::string::npos) << "missing: " << wanted << "\n" << text;
  }
}

// The title follows the kind of document, but the other labels depend on the language alone: a
// quote still says "Invoice number". Amounts keep the Dutch notation in all four languages, and a
// currency other than the euro shows its code, as in USD 1.234,50.
TEST(DocumentPdf, ShowsTheLabelsAndAmountsOfTheCustomersLanguage) {
  struct Case {
    core::DocLang lang;
    DocKind kind;
    const char* currency;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {core::DocLang::Nl,
       DocKind::Invoice,
       "EUR",
       {"Factuur",
        "Factuurnummer: 2026-0042",
        "Factuurdatum: 2026-12-01",
        "Vervaldatum: 2026-12-31",
        "Referentie: PO-7",
        "Aan:",
        "Omschrijving",
        "Aantal",
        "Prijs",
        "Btw",
        "Bedrag",
        "Subtotaal",
        "Totaal",
        "Gelieve te betalen v\u00f3\u00f3r 2026-12-31.",
        "Btw verlegd naar de afnemer.",
        "Geen btw in rekening gebracht i.v.m. de kleineondernemersregeling (KOR).",
        "\u20ac 1.234,50",
        "\u20ac 3.703,50",
        "\u20ac 777,74",
        "\u20ac 4.481,24"}},
      {core::DocLang::En,
       DocKind::Quote,
       "EUR",
       {"Quote", "Invoice number: 2026-0042", "Invoice date: 2026-12-01", "Due date: 2026-12-31",
        "Reference: PO-7", "To:", "Description", "Qty", "Price", "VAT", "Amount", "Subtotal",
        "Total", "Please pay before 2026-12-31.", "VAT reverse-charged to the recipient.",
        "No VAT charged under the small-business scheme (KOR).", "\u20ac 4.481,24"}},
      {core::DocLang::De,
       DocKind::Order,
       "EUR",
       {"Auftragsbest\u00e4tigung", "Rechnungsnummer: 2026-0042", "Rechnungsdatum: 2026-12-01",
        "F\u00e4lligkeitsdatum: 2026-12-31", "Referenz: PO-7", "An:", "Beschreibung", "Menge",
        "Preis", "USt.", "Betrag", "Zwischensumme", "Gesamt", "Bitte zahlen bis 2026-12-31.",
        "Steuerschuldnerschaft des Leistungsempf\u00e4ngers.",
        "Keine USt. berechnet aufgrund der Kleinunternehmerregelung (KOR).", "\u20ac 4.481,24"}},
      {core::DocLang::Fr,
       DocKind::CreditNote,
       "USD",
       {"Avoir",
        "Num\u00e9ro de facture: 2026-0042",
        "Date de facture: 2026-12-01",
        "\u00c9ch\u00e9ance: 2026-12-31",
        "R\u00e9f\u00e9rence: PO-7",
        "\u00c0:",
        "Description",
        "Qt\u00e9",
        "Prix",
        "TVA",
        "Montant",
        "Sous-total",
        "Total",
        "\u00c0 payer avant le 2026-12-31.",
        "TVA autoliquid\u00e9e par le preneur.",
        "Aucune TVA factur\u00e9e au titre du r\u00e9gime des petites entreprises (KOR).",
        "USD 1.234,50",
        "USD 3.703,50",
        "USD 777,74",
        "USD 4.481,24"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::to_text(c.lang));
    DocumentView view = sample_view(c.lang, c.kind);
    view.currency = c.currency;
    // Both notes are off in the sample; switching them on together lets one page show all the
    // fixed sentences of a language.
    view.reverse_charge = true;
    view.kor = true;
    const PdfFile pdf = render(view);
    const std::string text = pdf.text();
    expect_texts(text, c.texts);
    expect_texts(text, {"Bakkerij \u0132sselmeer", "Caf\u00e9 \u0141azienki",
                        "Werkzaamheden december", "Advies (uur)", "21%"});
    EXPECT_EQ(pdf.pages(), 1);
  }
}

// Covers all twenty pairs of style and language, looking at the structure of the file as well as
// its text.
TEST(DocumentPdf, EveryStyleAndLanguageGivesASoundFileWhoseTextReadsBack) {
  for (const auto layout : {PdfLayout::Modern, PdfLayout::Klassiek, PdfLayout::Compact,
                            PdfLayout::Ruim, PdfLayout::Strak}) {
    for (const auto lang :
         {core::DocLang::Nl, core::DocLang::En, core::DocLang::De, core::DocLang::Fr}) {
      SCOPED_TRACE(::testing::Message() << "layout " << static_cast<int>(layout) << " language "
                                        << static_cast<int>(lang));
      PdfStyle style;
      style.layout = layout;
      style.footer = "Stra\u00dfe 1 \u2013 \u0141\u00f3d\u017a";
      // Taken from the label table itself, so this test proves that the labels survive in the
      // file; their wording is spelled out in the test above.
      const auto& labels = layout::document_labels(lang);
      const PdfFile pdf = render(sample_view(lang), style);
      const std::string check = pdf.qpdf_check();
      // The text of the check closes with qpdf's exit status, and it is shown in full when the
      // test fails.
      EXPECT_TRUE(check.ends_with("exit 0\n")) << check;
      EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
      expect_texts(pdf.text(),
                   {std::string(labels.invoice), std::string(labels.description),
                    std::string(labels.total), "Bakkerij \u0132sselmeer", "Caf\u00e9 \u0141azienki",
                    "\u20ac 4.481,24", "Stra\u00dfe 1 \u2013 \u0141\u00f3d\u017a"});
    }
  }
}

TEST(DocumentPdf, EmbedsDejaVuSansBookAndBoldAsCidTrueType) {
  const std::string fonts = render(sample_view()).fonts();
  std::size_t embedded_cid = 0;
  std::stringstream lines(fonts);
  for (std::string line; std::getline(lines, line);) {
    // Only a line that has the font's name, its type and a "yes" together is counted.
    if (line.find("DejaVuSans") != std::string::npos &&
        line.find("CID TrueType") != std::string::npos && line.find(" yes ") != std::string::npos) {
      ++embedded_cid;
    }
  }
  // Exactly two, for the regular and the bold face: a third entry, such as one face embedded
  // twice, fails as well.
  EXPECT_EQ(embedded_cid, 2u) << fonts;
}

TEST(DocumentPdf, PlacesHeaderAndAddresseeAtTheirFixedPositions) {
  const PdfFile pdf = render(sample_view());
  // The letterhead starts at 285 with the company's name, and its first line follows 6 lower.
  expect_at(pdf, "Bakkerij", 20, 285);
  expect_at(pdf, "Dorpsstraat", 20, 279);
  expect_at(pdf, "Factuur", 130, 250);
  // The title's details begin 8 below it and then go down in steps of 5, each present one taking
  // the next place.
  expect_at(pdf, "Factuurnummer:", 130, 242);
  expect_at(pdf, "Factuurdatum:", 130, 237);
  expect_at(pdf, "Vervaldatum:", 130, 232);
  expect_at(pdf, "Referentie:", 130, 227);
  expect_at(pdf, "Aan:", 20, 220);
  expect_at(pdf, "Caf\u00e9", 20, 215);
  // Three address lines from 210, 4.5 apart, 6 more, then the captions.
  expect_at(pdf, "Omschrijving", 20, 210 - 13.5 - 6);
  // All captions share one baseline, 210 - 13.5 - 6 = 190.5.
  expect_at(pdf, "Aantal", 110, 190.5);
  expect_at(pdf, "Prijs", 130, 190.5);
  expect_at(pdf, "Bedrag", 172, 190.5);
  // 2 to the rule, 5 to the first row; the heading row, then the item.
  expect_at(pdf, "Werkzaamheden", 20, 183.5);
  expect_at(pdf, "Advies", 20, 178.5);
  expect_at(pdf, "21%", 155, 178.5);
  // 5, 1 to the rule, 6 to the totals, each 5 apart, then the total and
  // 10 to the payment line.
  expect_at(pdf, "Subtotaal", 155, 166.5);
  // The VAT line lies between the two at 161.5, so the total is two steps of 5 below the subtotal.
  expect_at(pdf, "Totaal", 155, 156.5);
  expect_at(pdf, "Gelieve", 20, 146.5);
}

// A short letterhead does not pull the addressee up: with no lines at all it still stands at 220.
// Fourteen lines just fit above that place, and the fifteenth pushes it down to 216.
TEST(DocumentPdf, AddresseeStartsAt220OrBelowALongLetterhead) {
  struct Case {
    int letterhead_lines;
    double addressee_y;
  };
  for (const Case& c : {Case{0, 220}, Case{14, 220}, Case{15, 216}}) {
    SCOPED_TRACE(c.letterhead_lines);
    DocumentView view = sample_view();
    // Replaces the two lines of the sample, so the count in the table is the whole letterhead
    // below the name.
    view.company_lines.assign(c.letterhead_lines, "Regel");
    expect_at(render(view), "Aan:", 20, c.addressee_y);
  }
}

// Each case names texts that must appear and texts that must not. Absent and empty differ: a
// missing reference takes its label away, an empty one leaves it. Without a due date the payment
// sentence goes too, since it quotes that date.
TEST(DocumentPdf, OptionalPartsAppearOnlyWhenPresent) {
  struct Case {
    const char* name;
    void (*change)(DocumentView&);
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"no due date keeps the reference",
       [](DocumentView& v) { v.due_date.reset(); },
       {"Referentie: PO-7"},
       {"Vervaldatum", "Gelieve"}},
      {"an empty reference prints its label",
       [](DocumentView& v) { v.reference = ""; },
       {"Referentie:"},
       {"PO-7"}},
      {"no reference, no notes",
       [](DocumentView& v) { v.reference.reset(); },
       {"Vervaldatum: 2026-12-31"},
       {"Referentie", "verlegd", "KOR"}},
      {"units in brackets, an empty one left out",
       [](DocumentView& v) {
         // The cut falls on description and unit together: 45 letters and " (stuk" make 51
         // characters, followed by the ellipsis. An empty unit prints no brackets.
         v.lines = {item("Reiskosten", "1", "3", ""), item(std::string(45, 'd'), "1", "3", "stuks"),
                    item("Montage", "1", "3", "uur")};
       },
       {"Reiskosten ", std::string(45, 'd') + " (stuk\u2026", "Montage (uur)"},
       {"Reiskosten ()", "(stuks)"}},
      {"long text lines are cut to 96 characters",
       [](DocumentView& v) {
         DocumentViewLine text;
         text.is_text = true;
         // 120 characters, of which 95 stay and the ellipsis is the 96th. The first U is the
         // character it replaces, so "iU" must not occur.
         text.description = std::string(95, 'i') + std::string(25, 'U');
         v.lines = {text};
       },
       {std::string(95, 'i') + "\u2026"},
       {"iU", "\u20ac 0,00"}},
      {"a discount shows the subtotal before it, labelled Korting in any language",
       [](DocumentView& v) {
         v.lang = core::DocLang::Fr;
         // The net amount is already lowered by the discount, so the subtotal is found by adding
         // it back: 90 + 10 = 100. VAT is 21% of the 90.
         v.net = dec("90");
         v.discount = dec("10");
         v.vat = dec("18.90");
         v.gross = dec("108.90");
       },
       {"Sous-total", "\u20ac 100,00", "Korting", "-\u20ac 10,00", "\u20ac 18,90", "\u20ac 108,90"},
       {"Korting ("}},
      {"a discount with its label",
       [](DocumentView& v) {
         // Only the subtotal changes, to 3703.50 + 10 = 3713.50; the label set below is printed as
         // it is, percentage included.
         v.discount = dec("10");
         v.discount_label = "Korting (10%)";
       },
       {"Korting (10%)", "-\u20ac 10,00", "\u20ac 3.713,50"},
       {}},
      {"a negative total",
       [](DocumentView& v) {
         v.kind = DocKind::CreditNote;
         // The minus of a negative amount comes after the euro sign, whereas a discount line has
         // it in front.
         v.gross = dec("-121");
       },
       {"Creditnota", "\u20ac -121,00"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that the changes do not add up.
    DocumentView view = sample_view();
    c.change(view);
    const std::string text = render(view).text();
    expect_texts(text, c.present);
    for (const auto& unwanted : c.absent) {
      EXPECT_EQ(text.find(unwanted), std::string::npos) << "unexpected: " << unwanted << "\n"
                                                        << text;
    }
  }
}

TEST(DocumentPdf, NotesFollowThePaymentLineInOrder) {
  DocumentView view = sample_view();
  view.reverse_charge = true;
  view.kor = true;
  const PdfFile pdf = render(view);
  // 5 below the payment line the reverse-charge note ("Btw verlegd …",
  // found by its second word), 4 below that the KOR note.
  const auto payment = pdf.word("Gelieve");
  const auto reverse = pdf.word("verlegd");
  // Both words must have been found before their positions are read below.
  ASSERT_TRUE(payment && reverse);
  // The notes are measured from each other rather than from the page, so this test holds wherever
  // the payment line falls.
  EXPECT_NEAR(payment->y - reverse->y, 5, 0.3);
  expect_at(pdf, "Geen", 20, reverse->y - 4);
}

TEST(DocumentPdf, WithoutLinesTheTwoRulesEnclose6Mm) {
  DocumentView view = sample_view();
  // Even without rows the step to a first row is kept, so the totals start at 190.5 - 2 - 5 - 1 -
  // 6 = 176.5.
  view.lines.clear();
  // Captions at 190.5, 2 to the first rule, 5, 1 to the second, 6 on.
  expect_at(render(view), "Subtotaal", 155, 190.5 - 14);
}

TEST(DocumentPdf, FortyRowsInRuimContinueOnASecondPage) {
  DocumentView view = sample_view();
  view.lines.clear();
  for (int i = 1; i <= 40; ++i) {
    // The names run from Artikel101 to Artikel140, which lets a row be recognised by number after
    // the page break.
    view.lines.push_back(item("Artikel" + std::to_string(100 + i), "2", "6"));
  }
  PdfStyle style;
  style.layout = PdfLayout::Ruim;
  style.footer = "  Bedankt voor uw opdracht  ";
  const PdfFile pdf = render(view, style);
  ASSERT_EQ(pdf.pages(), 2);
  EXPECT_EQ(pdf.complaints(), "");
  const auto words = pdf.words();
  // Indexed by page number, which counts from 1, so the first entry stays empty; the check for two
  // pages above keeps the index within bounds.
  std::vector<Word> rows[3];
  for (const auto& w : words) {
    if (w.text.starts_with("Artikel")) rows[w.page].push_back(w);
  }
  ASSERT_EQ(rows[1].size() + rows[2].size(), 40u);
  ASSERT_FALSE(rows[2].empty());
  // The second page starts with the next row at 285, nothing repeated.
  EXPECT_EQ(rows[2].front().text, "Artikel" + std::to_string(101 + rows[1].size()));
  EXPECT_NEAR(rows[2].front().y, 285, 0.3);
  // The wide style stretches the row step to 5 x 1.25 = 6.25, on the second page too.
  EXPECT_NEAR(rows[2][1].y, 285 - 5 * 1.25, 0.3);
  for (const auto& w : words) {
    // Neither the captions nor the letterhead is printed again on a following page, while the
    // totals come after the last row.
    if (w.text == "Omschrijving" || w.text == "Bakkerij") {
      EXPECT_EQ(w.page, 1) << w.text;
    }
    if (w.text == "Totaal") {
      EXPECT_EQ(w.page, 2);
    }
  }
  // The footer, trimmed, on the last page only.
  expect_at(pdf, "Bedankt", 20, 15, 2);
  // This list counts pages from 0, unlike the page number of a word.
  const auto pages = pdf.page_texts();
  EXPECT_EQ(pages[0].find("Bedankt"), std::string::npos);
  EXPECT_NE(pages[1].find("Bedankt voor uw opdracht"), std::string::npos);
}

TEST(DocumentPdf, BlankFooterPrintsNothing) {
  PdfStyle style;
  style.footer = " \t ";
  const auto words = render(sample_view(), style).words();
  // A footer stands at 15, and the lowest other text of the sample, the payment line, at 146.5, so
  // any word below 19 would be a footer.
  EXPECT_TRUE(std::none_of(words.begin(), words.end(), [](const Word& w) { return w.y < 19; }));
}

// Two styles share the factor 0.82 and two the factor 1.0, differing from each other in whether
// they use the accent colour.
TEST(DocumentPdf, EachStyleSpacesAndColoursAsItSays) {
  struct Case {
    PdfLayout layout;
    double factor;
    bool accent;
  };
  const Case cases[] = {{PdfLayout::Modern, 1.0, true},
                        {PdfLayout::Klassiek, 1.0, false},
                        {PdfLayout::Compact, 0.82, true},
                        {PdfLayout::Ruim, 1.25, true},
                        {PdfLayout::Strak, 0.82, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    PdfStyle style;
    style.layout = c.layout;
    style.accent = Rgb{230, 0, 0};
    const PdfFile pdf = render(sample_view(), style);
    EXPECT_EQ(pdf.pages(), 1);
    const auto heading = pdf.word("Werkzaamheden");
    const auto row = pdf.word("Advies");
    ASSERT_TRUE(heading && row);
    // Two neighbouring rows lie 5 apart times the factor: 4.1 in the tight styles, 6.25 in the
    // wide one.
    EXPECT_NEAR(heading->y - row->y, 5 * c.factor, 0.3);
    // The title stays at its fixed place whatever the spacing.
    expect_at(pdf, "Factuur", 130, 250);
    const auto pixels = pdf.pixels(1).rgb;
    ASSERT_FALSE(pixels.empty());
    int red = 0;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
      // The bounds are wider than the accent 230, 0, 0 itself, so slightly blended edge pixels
      // count too, while black, grey and white do not.
      if (pixels[i] > 150 && pixels[i + 1] < 90 && pixels[i + 2] < 90) ++red;
    }
    EXPECT_EQ(red > 0, c.accent) << red << " accent pixels";
  }
}

// Runs through every language and style, because the width of a label depends on the one and its
// place beside the amount may depend on the other.
TEST(DocumentPdf, LabelsBesideTheirAmountsNeverReachThem) {
  for (const auto lang :
       {core::DocLang::Nl, core::DocLang::En, core::DocLang::De, core::DocLang::Fr}) {
    for (const auto layout : {PdfLayout::Modern, PdfLayout::Klassiek, PdfLayout::Compact,
                              PdfLayout::Ruim, PdfLayout::Strak}) {
      SCOPED_TRACE(::testing::Message() << core::to_text(lang) << " " << static_cast<int>(layout));
      auto view = sample_view(lang);
      view.lines.back().vat_label = "verlegd";
      // With the discount this makes 3333.15 + 370.35 = 3703.50, the amount of the item, and
      // 370.35 is 10% of that.
      view.net = dec("3333.15");
      view.discount = dec("370.35");
      view.discount_label = "Korting (10%)";
      const auto& label = layout::document_labels(lang);
      // In the order from top to bottom: caption, item, subtotal, discount, VAT and total. The
      // heading row has no amount and is therefore not among them.
      const std::pair<std::string_view, double> labels[] = {
          {label.vat, 9},       {"verlegd", 9}, {label.subtotal, 9},
          {"Korting (10%)", 9}, {label.vat, 9}, {label.total, 10},
      };
      const auto lines = testing::amount_lines(render(view, testing::style_of(layout)));
      // Stops here on a different number of lines, as the loop below pairs them with the labels by
      // index.
      ASSERT_EQ(lines.size(), std::size(labels));
      for (std::size_t i = 0; i < lines.size(); ++i) {
        testing::expect_label_clear(lines[i], labels[i].first, labels[i].second);
      }
      // A label that fits keeps its size.
      EXPECT_NEAR(lines[1].label_height, lines[1].amount_height, 0.05);
    }
  }
}

// A broken logo costs only the image: the file must still read without complaints and keep its
// text.
TEST(DocumentPdf, ALogoThatDoesNotDecodeIsLeftOut) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t images;
  };
  // The corrupt case overwrites bytes 50 to 79 with zeros and keeps the length, so the damage lies
  // inside a file that still begins as a PNG.
  const std::string png = testing::make_png(120, 60);
  const Case cases[] = {
      {"png", png, 1},
      {"jpeg", testing::make_jpeg(120, 60), 1},
      {"corrupt png", png.substr(0, 50) + std::string(30, '\0') + png.substr(80), 0},
      {"truncated jpeg", testing::make_jpeg(120, 60).substr(0, 200), 0},
      {"zero-sized", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfStyle style;
    style.logo = testing::logo_of(c.bytes);
    const PdfFile pdf = render(sample_view(), style);
    EXPECT_EQ(pdf.images().size(), c.images);
    EXPECT_EQ(pdf.complaints(), "");
    EXPECT_NE(pdf.text().find("Factuurnummer: 2026-0042"), std::string::npos);
  }
}

}  // namespace
}  // namespace brevano::documents
