/*
 * Checks how a document's view is put together from stored settings, company and relation rows and
 * an invoice that is held only in memory. The fixture stores one company and prepares a one-line
 * invoice; a test then adds or removes rows and calls load(), which reads everything afresh, so
 * rows must be in place before that call. Blank values, missing rows and amounts that do not
 * compute each have their own expected outcome. The last two tests, on accent colours and VAT
 * labels, call plain functions and need no store.
 */
#include "documents/document_data.hpp"

#include <gtest/gtest.h>

#include "document_samples.hpp"
#include "storage/companies.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"
#include "storage/store_fixture.hpp"

namespace brevano::documents {
namespace {

using invoicing::VatTreatment;
using Lines = std::vector<std::string>;

class DocumentDataTest : public testing::DocumentStoreTest {
 protected:
  void SetUp() override {
    // Has to come first, as the company is stored through the pool.
    StoreTest::SetUp();
    ASSERT_TRUE(storage::ensure_company(pool(), "acme", "Acme BV"));
    document_.company_id = "acme";
    document_.id = "doc1";
    // No relation is stored here, so by default the document points to one that does not exist.
    // The line sets no VAT treatment; the total of 121.00 expected below rests on the default of
    // 21%.
    document_.relation_id = "000001";
    invoicing::InvoiceLine line;
    line.line_nr = 1;
    line.description = "Advies";
    line.quantity = "1";
    line.unit_price = "100.00";
    document_.lines.push_back(line);
  }

  // On an error the test is marked as failed and goes on with an empty view, so the caller needs
  // no check of its own. A test that expects an error must call load_document_data itself.
  DocumentView load() {
    auto view = load_document_data(pool(), "acme", document_);
    EXPECT_TRUE(view) << view.error().debug();
    return view.value_or(DocumentView{});
  }

  invoicing::Invoice document_;
};

TEST_F(DocumentDataTest, SupplierBlockFromTrimmedSettingsInItsOrder) {
  set("acme", "company_address", " Kade 4 ");
  set("acme", "company_postcode_city", "1000 AA Amsterdam");
  set("acme", "company_vat", "  NL001234567B01 ");
  set("acme", "company_iban", " NL91ABNA0417164300 ");
  set("default", "company_email", "info@acme.test");
  const auto view = load();
  EXPECT_EQ(view.supplier_name, "Acme BV");
  EXPECT_EQ(view.supplier_lines, (Lines{"Kade 4", "1000 AA Amsterdam", "BTW: NL001234567B01",
                                        "IBAN: NL91ABNA0417164300", "info@acme.test"}));
  // The printed line is trimmed, but this field keeps the IBAN exactly as stored, spaces included.
  EXPECT_EQ(view.supplier_iban, " NL91ABNA0417164300 ");
}

// A company's own value hides the default one. A blank value adds no line, and for the IBAN it
// also leaves supplier_iban unset rather than holding spaces.
TEST_F(DocumentDataTest, CompanySettingsWinOverDefaultAndBlanksAddNothing) {
  set("default", "company_vat", "NL-DEFAULT");
  set("acme", "company_vat", "NL-ACME");
  set("acme", "company_iban", "   ");
  set("acme", "company_address", "");
  const auto view = load();
  EXPECT_EQ(view.supplier_lines, Lines{"BTW: NL-ACME"});
  EXPECT_EQ(view.supplier_iban, std::nullopt);
}

TEST_F(DocumentDataTest, CompanyWithoutRowIsMijnBedrijfAndEmptyNameStaysEmpty) {
  exec("DELETE FROM companies WHERE id = 'acme'");
  EXPECT_EQ(load().supplier_name, "Mijn bedrijf");
  ASSERT_TRUE(storage::ensure_company(pool(), "acme", ""));
  EXPECT_EQ(load().supplier_name, "");
}

// The address joins street and town with a comma and leaves out the VAT line, so a relation with
// just a tax number has one line and no address. An empty postal code leaves no stray space before
// the city.
TEST_F(DocumentDataTest, CustomerBlockAndAddress) {
  struct Case {
    std::string street, postal_code, city;
    std::optional<std::string> tax_ident;
    Lines lines;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"Dorpsstraat 1",
       "1234 AB",
       "Utrecht",
       std::nullopt,
       {"Dorpsstraat 1", "1234 AB Utrecht"},
       "Dorpsstraat 1, 1234 AB Utrecht"},
      {"", "", "", "NL999", {"BTW: NL999"}, std::nullopt},
      {"Weg 2", "", "Gent", "   ", {"Weg 2", "Gent"}, "Weg 2, Gent"},
      {"  ", "9000", "", std::nullopt, {"9000"}, "9000"},
  };
  for (const auto& c : cases) {
    // The new relation gets no id here, yet the document looks for "000001". The table is emptied
    // so that each case is the single relation it can find.
    exec("DELETE FROM relations");
    relations::Relation relation;
    relation.name = "Klant BV";
    relation.street = c.street;
    relation.postal_code = c.postal_code;
    relation.city = c.city;
    relation.tax_ident = c.tax_ident;
    relation.lang = core::DocLang::En;
    add_relation(relation);
    const auto view = load();
    EXPECT_EQ(view.customer_name, "Klant BV");
    EXPECT_EQ(view.customer_lines, c.lines) << c.street;
    EXPECT_EQ(view.customer_address, c.address) << c.street;
    EXPECT_EQ(view.lang, core::DocLang::En);
  }
}

TEST_F(DocumentDataTest, MissingRelationFallsBackToItsId) {
  const auto view = load();
  EXPECT_EQ(view.customer_name, "000001");
  EXPECT_TRUE(view.customer_lines.empty());
  EXPECT_EQ(view.customer_address, std::nullopt);
  EXPECT_EQ(view.lang, core::DocLang::Nl);
  // 1 * 100.00 plus 21% VAT; totals do not depend on the relation being found.
  EXPECT_EQ(view.totals.gross.to_string(), "121.00");
}

TEST_F(DocumentDataTest, AmountsThatDoNotComputeCannotBeRendered) {
  document_.lines[0].quantity = "veel";
  auto view = load_document_data(pool(), "acme", document_);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), core::DomainError::validation("error.invoice.invalid_quantity"));
}

TEST(AccentColor, SixHexDigitsOrTheDefault) {
  // These are also the values of #2563EB (0x25, 0x63, 0xEB), so the rows with #FF0000 and 00ff7f
  // are the ones that tell a parsed colour from the fallback. The row ending in C3 A9 has six
  // bytes after the "#" but only four hex digits.
  const Rgb fallback{37, 99, 235};
  struct Case {
    std::string_view text;
    Rgb rgb;
  };
  const Case cases[] = {
      {"#2563EB", fallback},       {"#2563eb", fallback},    {"2563EB", fallback},
      {"##2563EB", fallback},      {"  #2563EB ", fallback}, {"#FF0000", {255, 0, 0}},
      {"00ff7f", {0, 255, 127}},   {"#F00", fallback},       {"#2563E", fallback},
      {"#2563EB0", fallback},      {"#2563EG", fallback},    {"", fallback},
      {"#2563\xc3\xa9", fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accent_color(c.text), c.rgb) << c.text;
}

// The country is matched regardless of case, and an unknown one gets the same 21% as none at all.
// Exempt and reverse-charged lines show a word, because "0%" is the label of the zero rate.
TEST(VatLabel, RateOrWord) {
  struct Case {
    VatTreatment treatment;
    std::optional<std::string_view> country;
    std::string_view label;
  };
  const Case cases[] = {
      {VatTreatment::Standard, std::nullopt, "21%"}, {VatTreatment::Standard, "NL", "21%"},
      {VatTreatment::Standard, "nl", "21%"},         {VatTreatment::Standard, "DE", "19%"},
      {VatTreatment::Standard, "XX", "21%"},         {VatTreatment::Reduced, std::nullopt, "9%"},
      {VatTreatment::Zero, std::nullopt, "0%"},      {VatTreatment::Exempt, std::nullopt, "vrij"},
      {VatTreatment::Reverse, "DE", "verlegd"},
  };
  for (const auto& c : cases) EXPECT_EQ(vat_label(c.treatment, c.country), c.label);
}

}  // namespace
}  // namespace brevano::documents
