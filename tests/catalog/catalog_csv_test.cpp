/*
 * The tests follow catalog items between CSV text and program values in both directions. On the
 * way in, cells are trimmed and matched without regard to case against Dutch and English words,
 * and text that isn't recognised falls back to a default rather than an error. Descriptions are
 * reduced to a key, so that an imported row can be matched with an existing item despite
 * differences in case or outer spaces. On the way out, the exact CSV text is fixed, including
 * quoting and the guard against formulas.
 */
#include "catalog/catalog_csv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevano::catalog {
namespace {

using invoicing::VatTreatment;

TEST(CatalogCsvCells, NormalizeDecimalText) {
  // When both signs occur, the last one is the decimal sign and the other is dropped: "1.234,56"
  // and "1,234.56" both give 1234.56. A lone comma is a decimal sign too, so "1,234" becomes
  // 1.234, not one thousand. Blanks are removed inside the number as well as around it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.234,56", "1234.56"},
      {"1,234.56", "1234.56"},
      {"12,5", "12.5"},
      {"1,234", "1.234"},
      {"1.234", "1.234"},
      {" 1 234,50 ", "1234.50"},
      {"1\xC2\xA0"
       "234,50",
       "1234.50"},  // no-break space as thousands separator
      {"1.234.567,89", "1234567.89"},
      {"1,234,567.89", "1234567.89"},
      {"\xE2\x82\xAC 12,50",
       "\xE2\x82\xAC"
       "12.50"},  // the euro sign stays; validation refuses it
      {"2.50", "2.50"},
      {"", ""},
      {"-5", "-5"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_decimal_text(in), out) << in;
}

TEST(CatalogCsvCells, ParseVatText) {
  // The whole cell has to match after trimming. "9 %" with its inner blank is therefore not the
  // reduced rate but falls back to Standard, as do "2,50" and an empty cell.
  const std::vector<std::pair<std::string, VatTreatment>> cases = {
      {"0", VatTreatment::Zero},
      {"0%", VatTreatment::Zero},
      {"NUL", VatTreatment::Zero},
      {" zero ", VatTreatment::Zero},
      {"6", VatTreatment::Reduced},
      {"9", VatTreatment::Reduced},
      {"6%", VatTreatment::Reduced},
      {"9%", VatTreatment::Reduced},
      {"Laag", VatTreatment::Reduced},
      {"reduced", VatTreatment::Reduced},
      {"vrij", VatTreatment::Exempt},
      {"Exempt", VatTreatment::Exempt},
      {"vrijgesteld", VatTreatment::Exempt},
      {"reverse", VatTreatment::Reverse},
      {"VERLEGD", VatTreatment::Reverse},
      {"21", VatTreatment::Standard},
      {"21%", VatTreatment::Standard},
      {"hoog", VatTreatment::Standard},
      {"", VatTreatment::Standard},
      {"9 %", VatTreatment::Standard},
      {"2,50", VatTreatment::Standard},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_vat_text(in), out) << in;
}

TEST(CatalogCsvCells, KindAndYesNo) {
  // Whole words are compared, not beginnings: "uur" means a service, while "uren" and "services"
  // below do not.
  for (const std::string in : {"service", " Dienst ", "DIENSTEN", "uur"}) {
    EXPECT_TRUE(is_service_text(in)) << in;
  }
  for (const std::string in : {"", "product", "uren", "services"}) {
    EXPECT_FALSE(is_service_text(in)) << in;
  }
  for (const std::string in : {"1", "j", "Y", "ja", "Yes", "TRUE", "incl", " inclusief "}) {
    EXPECT_TRUE(parse_yes_no(in)) << in;
  }
  // Whatever isn't a known yes counts as no, including an empty cell and "yes please".
  for (const std::string in : {"", "0", "nee", "false", "no", "excl", "yes please"}) {
    EXPECT_FALSE(parse_yes_no(in)) << in;
  }
}

TEST(CatalogCsvCells, FindColumnTrimsAndFoldsHeaderNames) {
  core::CsvReader reader(" Tarief ;BTW;OMSCHRIJVING;eenheid\n", ';');
  core::CsvRecord header;
  ASSERT_TRUE(reader.next(header));
  // Columns count from zero. A header without a matching name gives nullopt, as for the kind
  // column below, so 0 is a real position.
  EXPECT_EQ(find_column(header, kPriceColumns), 0u);
  EXPECT_EQ(find_column(header, kVatColumns), 0u);  // "tarief" serves both
  EXPECT_EQ(find_column(header, kDescriptionColumns), 2u);
  EXPECT_EQ(find_column(header, kUnitColumns), 3u);
  EXPECT_EQ(find_column(header, kKindColumns), std::nullopt);
}

TEST(CatalogCsvCells, DescriptionIndexFoldsCaseAndLaterWins) {
  std::vector<CatalogItem> items(4);
  items[0].id = "ART-1";
  items[0].description = "Koffie";
  items[1].id = "ART-2";
  items[1].description = " KOFFIE\xC2\xA0";
  items[2].id = "ART-3";
  items[2].description =
      "Stra\xC3\x9F"
      "e";  // ß lower-cases to itself
  items[3].id = "ART-4";
  items[3].description = "  ";
  DescriptionIndex index;
  index_items_by_description(items, index);
  // Four items give three keys: the second item, with a no-break space at its end, shares "koffie"
  // with the first and replaces its id. The blank description is indexed too, under the empty key.
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.at("koffie"), "ART-2");
  EXPECT_EQ(index.at("stra\xC3\x9F"
                     "e"),
            "ART-3");
  EXPECT_EQ(index.at(""), "ART-4");
  EXPECT_EQ(description_key("\xC3\x89"
                            "CLAIR "),
            "\xC3\xA9"
            "clair");
  // A capital sigma at the end of a word lower-cases to a different letter than elsewhere, so
  // folding one character at a time without its context would give another key.
  EXPECT_EQ(description_key("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // final sigma
}

// The other fields keep their defaults, since the index is built from the id and description.
CatalogItem item(std::string id, std::string description) {
  CatalogItem out;
  out.id = std::move(id);
  out.description = std::move(description);
  return out;
}

TEST(DescriptionIndex, CaseAndOuterSpacesShareAKeyAndTheLaterItemWins) {
  DescriptionIndex index;
  index_items_by_description({item("1", "Koffie Groot"), item("2", "  koffie groot "),
                              item("3", "ΣΟΦΟΣ"), item("4", "   "), item("5", "Straße")},
                             index);
  // Items 1 and 2 fall together, so five items leave four keys.
  EXPECT_EQ(index.size(), 4u);
  EXPECT_EQ(index.at("koffie groot"), "2");
  EXPECT_EQ(index.at("σοφος"), "3");  // final sigma
  EXPECT_EQ(index.at(""), "4");
  EXPECT_EQ(index.at("straße"), "5");
  EXPECT_EQ(description_key(" KOFFIE groot"), "koffie groot");
}

TEST(CatalogCsvExport, HeaderQuotingAndFormulaGuard) {
  // Fields left unset are part of the test: the third item has no kind and is written as
  // "product", and the second has no VAT treatment and is written as "standard".
  std::vector<CatalogItem> items(3);
  items[0].kind = ItemKind::Product;
  items[0].description = "Koffie, groot";
  items[0].unit_price = "2.50";
  items[0].vat = VatTreatment::Reduced;
  items[1].kind = ItemKind::Service;
  items[1].description = "=SUM(A1)";
  items[1].unit = "-uur";
  items[1].unit_price = "60";
  items[1].price_includes_vat = true;
  items[2].description = "Zeg \"hoi\"";
  items[2].unit = "st";
  items[2].unit_price = "1e2";
  items[2].vat = VatTreatment::Reverse;
  // Without items the header line is still written.
  EXPECT_EQ(export_catalog_csv({}), "kind,description,unit,unit_price,vat,price_includes_vat\n");
  // A comma or a quote puts the field in quotes, with inner quotes doubled. Text starting with "="
  // or "-" gets an apostrophe in front, so that a spreadsheet shows it instead of calculating it.
  // The price "1e2" is written as stored.
  EXPECT_EQ(export_catalog_csv(items),
            "kind,description,unit,unit_price,vat,price_includes_vat\n"
            "product,\"Koffie, groot\",,2.50,reduced,false\n"
            "service,'=SUM(A1),'-uur,60,standard,true\n"
            "product,\"Zeg \"\"hoi\"\"\",st,1e2,reverse,false\n");
}

}  // namespace
}  // namespace brevano::catalog
