// The UBL of stored invoices: a full invoice against its golden file and the
// UBL 2.1 Invoice schema, and the gathering's rules (seller and buyer,
// VAT groups, document discount, note, units) as tables of cases.
#include "documents/ubl.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "document_samples.hpp"
#include "documents/peppol.hpp"
#include "storage/companies.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"
#include "storage/store_fixture.hpp"
#include "support/paths.hpp"
#include "support/xml_schema.hpp"

namespace brevano::documents {
namespace {

using brevano::testing::read_file;
using core::Decimal;
using invoicing::DocKind;
using invoicing::Invoice;
using invoicing::InvoiceLine;
using invoicing::LineType;
using invoicing::VatTreatment;
using testing::dec;

// Root of the stored test data; the golden file is read from below it, and so is the schema.
const std::filesystem::path kData = brevano::testing::test_data_dir();

// Quantity and price stay strings, so that a case can pass text that does not parse, such as
// "twee" or "1,50", straight to the code under test. The line type is left at its default, which
// the tests treat as an item.
InvoiceLine item(std::int64_t nr, std::string description, std::string quantity,
                 std::string unit_price, VatTreatment vat,
                 std::optional<std::string> unit = std::nullopt) {
  InvoiceLine line;
  line.line_nr = nr;
  line.description = std::move(description);
  line.quantity = std::move(quantity);
  line.unit_price = std::move(unit_price);
  line.vat = vat;
  line.unit = std::move(unit);
  return line;
}

// Has an empty quantity and price, so a text line must be passed over before any amount is read.
// It still takes a line number, which shows that the numbers of the written lines come from the
// document and not from their position.
InvoiceLine text_line(std::int64_t nr, std::string description) {
  InvoiceLine line = item(nr, std::move(description), "", "", VatTreatment::Standard);
  line.line_type = LineType::Text;
  return line;
}

// Holds one draft invoice that each test changes and then sends through xml() or gather(). The
// company, its settings and the relation come from the store, while the invoice itself is handed
// over as an argument. Every test gets a fresh fixture, but the cases looped over inside one test
// share it, so each case has to set again whatever an earlier one changed.
class UblTest : public testing::DocumentStoreTest {
 public:
  // Public for the case tables, whose steps receive the fixture.
  using StoreTest::exec;

 protected:
  // The base class goes first, because ensure_company already needs the pool. A failed ASSERT here
  // makes the framework skip the test body, so no test runs against a store without its company.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(storage::ensure_company(pool(), "acme", "Acme & Zonen BV"));
    document_.company_id = "acme";
    document_.id = "doc1";
    // Must equal the id that add_relation gives to the first relation in an empty table. Until a
    // test adds one, this id points at no row and the invoice has no known customer.
    document_.relation_id = "000001";
    document_.issue_date = *core::Date::parse("2025-03-01");
    // One item of 100.00 at the standard rate, so that a test which cares about the header or the
    // parties has a document that can be written as it stands.
    document_.lines = {item(1, "Advies", "1", "100.00", VatTreatment::Standard)};
  }

 public:
  // Fixes the company to the one document_ belongs to; a setting stored under another id would not
  // show up in the result.
  void set(std::string_view key, std::string_view value) { StoreTest::set("acme", key, value); }
  // Returns a relation that is not stored yet, so that a case can change fields before it calls
  // add_relation. The angle brackets in the name make the written XML depend on escaping.
  relations::Relation customer() {
    relations::Relation relation;
    relation.name = "Klant <Noord> BV";
    relation.street = "Dorpsstraat 1";
    relation.postal_code = "1234 AB";
    relation.city = "Dorp";
    relation.country = "NL";
    relation.email = "inkoop@klant.test";
    relation.commerce_nr = "12345678";
    relation.tax_ident = "NL123456789B01";
    return relation;
  }
  // Stops before the XML, for tests that compare values. On failure it records the error and
  // returns an empty UblInvoice, so the caller's checks go on against defaults and may add
  // failures of their own; the first message is the one to read.
  UblInvoice gather() {
    auto ubl = gather_ubl_invoice(pool(), "acme", document_);
    EXPECT_TRUE(ubl) << ubl.error().debug();
    return ubl.value_or(UblInvoice{});
  }
  // Goes all the way to the file's text. Tests that expect an error call build_ubl themselves,
  // since this helper counts any error as a test failure.
  std::string xml() {
    auto text = build_ubl(pool(), "acme", document_);
    EXPECT_TRUE(text) << text.error().debug();
    return text.value_or("");
  }

 protected:
  // Never saved by these tests: gather_ubl_invoice and build_ubl take it as a parameter, so
  // changing a field is enough to change the outcome.
  Invoice document_;
};

// xmllint's verdict on `xml` against the UBL 2.1 Invoice schema; empty when
// the document is valid.
std::string schema_errors(const std::string& xml, const std::filesystem::path& dir) {
  // The path keeps the maindoc folder of the UBL distribution, because the main schema includes
  // its common schemas by relative path and would not load if moved out on its own.
  return brevano::testing::schema_errors(xml, kData / "ubl-2.1" / "maindoc" / "UBL-Invoice-2.1.xsd",
                                         dir);
}

TEST_F(UblTest, InvoiceWithTwoVatGroupsAndADocumentDiscountMatchesItsGoldenFile) {
  set("company_vat", "NL001234567B01");
  set("company_address", "Kade 4");
  set("company_postcode_city", "1000 AA Amsterdam");
  set("company_email", "factuur@acme.test");
  set("company_iban", "NL91ABNA0417164300");
  set("company_commerce_nr", "8765 4321");
  add_relation(customer());
  document_.number = "2025-0007";
  document_.reference = "PO-4711";
  document_.due_date = core::Date::parse("2025-03-31");
  document_.notes = "Dank voor uw opdracht & tot ziens";
  document_.discount_pct = "10";
  // 4 x 25.00 is 100.00 and 3 x 16.6666 is 49.9998, rounded to 50.00. Less 10 % that leaves 90.00
  // and 45.00, with 18.90 and 4.05 VAT, so 157.95 is payable. The text line between them adds
  // nothing to the amounts.
  document_.lines = {
      item(1, "Advies", "4", "25.00", VatTreatment::Standard, "uur"),
      text_line(2, "Materiaal"),
      item(3, "Handboek", "3", "16.6666", VatTreatment::Reduced, "stuks"),
  };
  const auto text = xml();
  // Compares the whole text, so a change in indentation, element order or number format shows up
  // here even if the document is still valid. Such a change needs the golden file updated with it.
  EXPECT_EQ(text, read_file(kData / "ubl" / "invoice_two_groups_discount.xml"));
  // Checked apart from the golden file, because a golden file that was updated with a wrong
  // document would still match.
  EXPECT_EQ(schema_errors(text, dir_.path()), "");
}

// No relation, no settings, no note: the fewest elements a document has.
TEST_F(UblTest, SparseDocumentsAreValidToo) {
  // The schema demands at least one invoice line and the text line yields none, so the item has to
  // be there. With no description, a zero price and an exempt rate it brings as little as an item
  // can.
  document_.lines = {text_line(1, "Alleen tekst"), item(2, "", "1", "0", VatTreatment::Exempt)};
  EXPECT_EQ(schema_errors(xml(), dir_.path()), "");
}

TEST_F(UblTest, CharactersXmlForbidsAreDropped) {
  // XML 1.0 has no way to write these characters, not even as a character reference, so escaping
  // cannot help and they have to go. The name must come out as the letters before them.
  document_.lines = {item(1, "Advies\x01\x1b\uFFFE", "1", "100.00", VatTreatment::Standard)};
  // The length is passed because the constructor for a plain C string would stop at the zero byte
  // and leave "ref", with nothing forbidden in it. The five characters are r, e, f, the zero byte
  // and x.
  document_.reference = std::string("ref\0x", 5);
  const auto text = xml();
  EXPECT_NE(text.find("<cbc:Name>Advies</cbc:Name>"), std::string::npos) << text;
  EXPECT_EQ(schema_errors(text, dir_.path()), "");
}

TEST_F(UblTest, OnlyTextLinesGiveNoFile) {
  // An empty document and one with nothing but text end in the same error. The refusal belongs to
  // build_ubl: gather_ubl_invoice accepts text lines alone and returns zero totals, as the table
  // of VAT groups shows.
  for (const auto& lines : {std::vector<InvoiceLine>{}, std::vector{text_line(1, "Kop")},
                            std::vector{text_line(1, "Kop"), text_line(2, "Voet")}}) {
    document_.lines = lines;
    auto text = build_ubl(pool(), "acme", document_);
    ASSERT_FALSE(text) << lines.size();
    EXPECT_EQ(text.error(), core::DomainError::validation("error.invoice.no_lines"));
  }
}

TEST_F(UblTest, OnlyInvoicesAreWritten) {
  // The rest of the document is complete and valid, so the kind alone causes the error. The other
  // tests never set a kind and thereby rely on the default being an invoice.
  for (const auto kind : {DocKind::Quote, DocKind::Order, DocKind::CreditNote}) {
    document_.kind = kind;
    auto text = build_ubl(pool(), "acme", document_);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), core::DomainError::validation("error.invoice.ubl_only_invoice"));
  }
}

TEST_F(UblTest, AmountsThatDoNotComputeFailWithTheirKey) {
  // Amounts use a decimal point, so "1,50" is refused and not read as 1.50 or 150. Each fault has
  // its own key, which tells the user which field to correct.
  const std::vector<std::pair<InvoiceLine, std::string>> cases = {
      {item(1, "x", "twee", "1", VatTreatment::Standard), "error.invoice.invalid_quantity"},
      {item(1, "x", "1", "1,50", VatTreatment::Standard), "error.invoice.invalid_price"},
  };
  for (const auto& [line, key] : cases) {
    document_.lines = {line};
    auto text = build_ubl(pool(), "acme", document_);
    ASSERT_FALSE(text) << key;
    EXPECT_EQ(text.error(), core::DomainError::validation(key));
  }
  // The last case left an unreadable price in the document, so a sound line replaces it and the
  // discount of 120 % is the one thing left to refuse.
  document_.lines = {item(1, "x", "1", "1", VatTreatment::Standard)};
  document_.discount_pct = "120";
  auto text = build_ubl(pool(), "acme", document_);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), core::DomainError::validation("error.invoice.invalid_discount"));
}

TEST_F(UblTest, SellerAndBuyerParties) {
  // arrange fills the store and check looks at the gathered result. Both are kept as functions,
  // because the cases differ in what they store and not just in their values. arrange gets the
  // fixture as a parameter, as the table's lambdas capture nothing.
  struct Case {
    std::string name;
    std::function<void(UblTest&)> arrange;
    std::function<void(const UblInvoice&)> check;
  };
  const std::vector<Case> cases = {
      {"settings taken untrimmed when not blank",
       [](UblTest& t) {
         // A value counts as absent when nothing but blanks is in it, yet a value that is present
         // is kept as typed, blanks included. So " NL001 " stays whole while the address of three
         // blanks disappears.
         t.set("company_vat", " NL001 ");
         t.set("company_address", "   ");
         t.set("company_postcode_city", "1000 AA Amsterdam");
         t.set("company_iban", "");
       },
       [](const UblInvoice& u) {
         EXPECT_EQ(u.supplier.name, "Acme & Zonen BV");
         EXPECT_EQ(u.supplier.vat_id, " NL001 ");
         EXPECT_EQ(u.supplier.street, std::nullopt);
         EXPECT_EQ(u.supplier.city, "Amsterdam");
         EXPECT_EQ(u.supplier.iban, std::nullopt);
         // No setting gives the seller's country here; NL is the fallback.
         EXPECT_EQ(u.supplier.country, "NL");
         EXPECT_EQ(u.supplier.postal_zone, "1000 AA");
         EXPECT_EQ(u.supplier.commerce_nr, std::nullopt);
       }},
      {"commerce number as its digits only",
       [](UblTest& t) { t.set("company_commerce_nr", " KvK 1234 5678 "); },
       [](const UblInvoice& u) { EXPECT_EQ(u.supplier.commerce_nr, "12345678"); }},
      {"commerce number without digits left out",
       [](UblTest& t) { t.set("company_commerce_nr", "KvK n.v.t."); },
       [](const UblInvoice& u) { EXPECT_EQ(u.supplier.commerce_nr, std::nullopt); }},
      {"company without a row",
       [](UblTest& t) { t.exec("DELETE FROM companies WHERE id = 'acme'"); },
       [](const UblInvoice& u) { EXPECT_EQ(u.supplier.name, "Mijn bedrijf"); }},
      {"relation gone", [](UblTest&) {},
       [](const UblInvoice& u) { EXPECT_FALSE(u.customer.has_value()); }},
      {"relation with every field", [](UblTest& t) { t.add_relation(t.customer()); },
       [](const UblInvoice& u) {
         // An ASSERT inside a lambda leaves just that lambda. It prevents reading an empty
         // customer, and the loop still goes on with the next case.
         ASSERT_TRUE(u.customer);
         EXPECT_EQ(u.customer->name, "Klant <Noord> BV");
         EXPECT_EQ(u.customer->street, "Dorpsstraat 1");
         EXPECT_EQ(u.customer->postal_zone, "1234 AB");
         EXPECT_EQ(u.customer->city, "Dorp");
         EXPECT_EQ(u.customer->country, "NL");
         EXPECT_EQ(u.customer->email, "inkoop@klant.test");
         EXPECT_EQ(u.customer->commerce_nr, "12345678");
         EXPECT_EQ(u.customer->vat_id, "NL123456789B01");
         EXPECT_EQ(u.customer->iban, std::nullopt);
       }},
      {"relation with blank fields",
       [](UblTest& t) {
         // Each optional field is blank in another way: a space, several spaces, a tab, an empty
         // string, or not set at all. All of them have to come out as absent, except the country,
         // which falls back to NL.
         relations::Relation relation;
         relation.name = " Los ";
         relation.street = " ";
         relation.country = "  ";
         relation.city = "Gent";
         relation.email = " ";
         relation.commerce_nr = "";
         relation.tax_ident = "\t";
         // Filled on purpose: the buyer's own account must not reach the customer party, as the
         // check on an empty IBAN below confirms.
         relation.iban = "BE68539007547034";
         t.add_relation(relation);
       },
       [](const UblInvoice& u) {
         ASSERT_TRUE(u.customer);
         EXPECT_EQ(u.customer->name, " Los ");
         EXPECT_EQ(u.customer->street, std::nullopt);
         EXPECT_EQ(u.customer->postal_zone, std::nullopt);
         EXPECT_EQ(u.customer->city, "Gent");
         EXPECT_EQ(u.customer->country, "NL");
         EXPECT_EQ(u.customer->email, std::nullopt);
         EXPECT_EQ(u.customer->commerce_nr, std::nullopt);
         EXPECT_EQ(u.customer->vat_id, std::nullopt);
         EXPECT_EQ(u.customer->iban, std::nullopt);
       }},
      {"foreign relation keeps its country",
       [](UblTest& t) {
         auto relation = t.customer();
         relation.country = "BE";
         t.add_relation(relation);
       },
       [](const UblInvoice& u) { EXPECT_EQ(u.customer->country, "BE"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same store. With the table emptied, the next relation added gets
    // the id that document_ refers to; with an old one left behind, the case for a missing
    // relation would find a customer.
    exec("DELETE FROM relations");
    // Puts back the company that the case without a row deletes. OR IGNORE leaves the row alone in
    // the other cases, where it still exists and a plain insert would fail on the duplicate id.
    exec("INSERT OR IGNORE INTO companies (id, name) VALUES ('acme', 'Acme & Zonen BV')");
    exec("DELETE FROM settings WHERE company_id = 'acme'");
    // Has to come after the resets and before gather(), which reads what arrange has stored.
    c.arrange(*this);
    c.check(gather());
  }
}

TEST_F(UblTest, HeaderOfDraftAndFinalisedInvoices) {
  set("company_iban", "NL91ABNA0417164300");
  auto text = xml();
  // The two leading spaces and the line end tie the match to the invoice's own ID at the top
  // level; IDs nested in other elements are indented further.
  EXPECT_NE(text.find("  <cbc:ID>CONCEPT</cbc:ID>\n"), std::string::npos);
  EXPECT_NE(text.find("<cbc:PaymentID>CONCEPT</cbc:PaymentID>"), std::string::npos);
  EXPECT_EQ(text.find("DueDate"), std::string::npos);
  // gather() leaves the customer empty when the relation is not found; the placeholder name first
  // appears when the XML is written.
  EXPECT_NE(text.find("<cbc:Name>Onbekende afnemer</cbc:Name>"), std::string::npos);

  // From here the same document is finalised: its number replaces CONCEPT, and the due date that
  // was absent above has to appear.
  document_.number = "2025-0042";
  document_.due_date = core::Date::parse("2025-04-15");
  document_.currency = "USD";
  const auto ubl = gather();
  EXPECT_EQ(ubl.number, "2025-0042");
  EXPECT_EQ(ubl.issue_date, "2025-03-01");
  EXPECT_EQ(ubl.due_date, "2025-04-15");
  EXPECT_EQ(ubl.currency, "USD");
  EXPECT_EQ(ubl.type_code, 380);
}

// A Dutch postal code at the start of company_postcode_city becomes the
// seller's postal zone, the rest its city; anything else stays the city.
TEST_F(UblTest, SellerPostalCodeSplitFromThePlace) {
  struct Case {
    std::string setting;
    std::optional<std::string> postal_zone;
    std::string city;
  };
  // The code must open the setting, after blanks: four digits, at most one space, two letters,
  // then a blank or a comma. So "1234ab,Amsterdam" splits, while "1234 ABC" and "12345 AB" do not.
  // A place must remain once blanks and commas are trimmed off; for " 1234 AB , ," none does, so
  // the setting stays whole as the city, its blanks included.
  const std::vector<Case> cases = {
      {"1234 AB Amsterdam", "1234 AB", "Amsterdam"},
      {"  1234ab,Amsterdam  ", "1234ab", "Amsterdam"},
      {"1234 AB  Den Haag , ", "1234 AB", "Den Haag"},
      {"1234 AB\tAmsterdam", "1234 AB", "Amsterdam"},
      {"1234 Amsterdam", std::nullopt, "1234 Amsterdam"},
      {"1234 AB", std::nullopt, "1234 AB"},
      {" 1234 AB , ,", std::nullopt, " 1234 AB , ,"},
      {"1234 ABC Amsterdam", std::nullopt, "1234 ABC Amsterdam"},
      {"12345 AB Amsterdam", std::nullopt, "12345 AB Amsterdam"},
      {"1234  AB Amsterdam", std::nullopt, "1234  AB Amsterdam"},
      {"1234\tAB Amsterdam", std::nullopt, "1234\tAB Amsterdam"},
      {"Amsterdam 1234 AB", std::nullopt, "Amsterdam 1234 AB"},
  };
  for (const auto& c : cases) {
    set("company_postcode_city", c.setting);
    // No reset is needed between cases, because each one overwrites the same setting.
    const auto ubl = gather();
    EXPECT_EQ(ubl.supplier.postal_zone, c.postal_zone) << c.setting;
    EXPECT_EQ(ubl.supplier.city, c.city) << c.setting;
  }
}

// The cbc:EndpointID line of the supplier's or the customer's party block,
// or "none".
std::string endpoint_in(const std::string& xml, std::string_view party) {
  const auto start = xml.find("<cac:" + std::string(party) + ">");
  const auto end = xml.find("</cac:" + std::string(party) + ">");
  // Starts at the party's opening tag, so an endpoint of an earlier party is not picked up.
  const auto at = xml.find("<cbc:EndpointID", start);
  // A party without an endpoint would make the search run on into the next party, so a hit behind
  // the closing tag counts as none. That is how a supplier without an identifier is told from the
  // customer that follows it.
  if (start == std::string::npos || at == std::string::npos || at > end) return "none";
  // The element stands on one line, so the text up to the line end is the whole element without
  // its indentation.
  return xml.substr(at, xml.find('\n', at) - at);
}

// Each party is addressed as a Peppol participant, by its VAT number under
// its country's scheme, else its chamber-of-commerce number; its e-mail
// address only when neither gives an identifier. The customer's is the one
// the Peppol sending addresses.
TEST_F(UblTest, EndpointsArePeppolParticipants) {
  // The settings describe the seller and the three optional fields the buyer. The last two strings
  // are the full endpoint elements expected for each, or "none".
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<std::string> tax_ident, commerce_nr, email;
    std::string supplier, customer;
  };
  // VAT numbers are normalised before use: " nl-123.456.789.b01 " becomes NL123456789B01. The
  // Belgian scheme takes the number without its letters, so BE0123456749 turns into 0123456749. A
  // value such as "-" or " ... " has nothing left after this and counts as missing, so the
  // chamber-of-commerce number is tried next, again by its digits, and "geen" fails there too.
  const std::vector<Case> cases = {
      {"VAT numbers",
       {{"company_vat", "NL001234567B01"}, {"company_commerce_nr", "87654321"}},
       " nl-123.456.789.b01 ",
       "12345678",
       "a@b.test",
       R"(<cbc:EndpointID schemeID="9944">NL001234567B01</cbc:EndpointID>)",
       R"(<cbc:EndpointID schemeID="9944">NL123456789B01</cbc:EndpointID>)"},
      {"a foreign VAT number under its country's scheme",
       {{"company_vat", "NL001234567B01"}},
       "BE0123456749",
       std::nullopt,
       std::nullopt,
       R"(<cbc:EndpointID schemeID="9944">NL001234567B01</cbc:EndpointID>)",
       R"(<cbc:EndpointID schemeID="0208">0123456749</cbc:EndpointID>)"},
      {"chamber-of-commerce numbers",
       {{"company_vat", " "}, {"company_commerce_nr", "KvK 8765 4321"}},
       std::nullopt,
       "12 34 56 78",
       "a@b.test",
       R"(<cbc:EndpointID schemeID="0106">87654321</cbc:EndpointID>)",
       R"(<cbc:EndpointID schemeID="0106">12345678</cbc:EndpointID>)"},
      {"VAT numbers of punctuation only name no one",
       {{"company_vat", "-"},
        {"company_commerce_nr", "87654321"},
        {"company_email", "f@acme.test"}},
       " ... ",
       "12345678",
       "a@b.test",
       R"(<cbc:EndpointID schemeID="0106">87654321</cbc:EndpointID>)",
       R"(<cbc:EndpointID schemeID="0106">12345678</cbc:EndpointID>)"},
      {"e-mail when neither gives an identifier",
       {{"company_vat", "-"}, {"company_commerce_nr", "geen"}, {"company_email", "f@acme.test"}},
       "-",
       "geen",
       "a@b.test",
       R"(<cbc:EndpointID schemeID="EM">f@acme.test</cbc:EndpointID>)",
       R"(<cbc:EndpointID schemeID="EM">a@b.test</cbc:EndpointID>)"},
      {"nothing at all", {}, std::nullopt, "geen", std::nullopt, "none", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM relations");
    // Cases list just the settings they need, so those of the case before must go; a leftover VAT
    // number would win over the commerce number under test.
    exec("DELETE FROM settings WHERE company_id = 'acme'");
    for (const auto& [key, value] : c.settings) set(key, value);
    auto relation = customer();
    // All three fields are assigned even when the case leaves them empty, because customer() fills
    // them and its values would otherwise decide the endpoint.
    relation.tax_ident = c.tax_ident;
    relation.commerce_nr = c.commerce_nr;
    relation.email = c.email;
    add_relation(relation);
    const auto text = xml();
    EXPECT_EQ(endpoint_in(text, "AccountingSupplierParty"), c.supplier);
    EXPECT_EQ(endpoint_in(text, "AccountingCustomerParty"), c.customer);
    // Ties the file to the sending side: the recipient comes as scheme and identifier with a colon
    // between, such as 0208:0123456749, and must match the two parts of the customer's endpoint.
    // Without a recipient there is nothing to compare.
    const auto recipient = peppol_recipient(relation);
    if (recipient) {
      const auto colon = recipient->find(':');
      EXPECT_EQ(c.customer, "<cbc:EndpointID schemeID=\"" + recipient->substr(0, colon) + "\">" +
                                recipient->substr(colon + 1) + "</cbc:EndpointID>");
    }
  }
}

// The reference the buyer gave, else the invoice's own number, so that a
// receiver can always route the invoice.
TEST_F(UblTest, BuyerReferenceIsTheReferenceElseTheNumber) {
  struct Case {
    std::optional<std::string> number;
    std::optional<std::string> reference;
    std::string written;
  };
  // A reference of blanks counts as none, so the number steps in. One with content keeps its outer
  // blanks and has its ampersand escaped. A draft has neither, and CONCEPT is written as it is for
  // the number itself.
  const std::vector<Case> cases = {
      {"2025-0042", "PO-4711", "PO-4711"},      {"2025-0042", " PO & 12 ", " PO &amp; 12 "},
      {"2025-0042", std::nullopt, "2025-0042"}, {"2025-0042", " ", "2025-0042"},
      {std::nullopt, std::nullopt, "CONCEPT"},
  };
  for (const auto& c : cases) {
    document_.number = c.number;
    document_.reference = c.reference;
    const auto text = xml();
    // The neighbouring elements are part of the match because the schema fixes the order: the
    // reference must stand after the currency and before the supplier.
    EXPECT_NE(text.find("  <cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>\n"
                        "  <cbc:BuyerReference>" +
                        c.written + "</cbc:BuyerReference>\n  <cac:AccountingSupplierParty>"),
              std::string::npos)
        << c.reference.value_or("-") << "\n"
        << text;
  }
}

// An amount due without a due date comes with payment terms, so that the
// receiver knows when to pay; a due date, or nothing to pay, needs none.
TEST_F(UblTest, PaymentTermsWhenThereIsNoDueDate) {
  set("company_iban", "NL91ABNA0417164300");
  // Includes the end of the payment means and the start of the allowance, so the match also proves
  // the position between them.
  const std::string terms =
      "  </cac:PaymentMeans>\n"
      "  <cac:PaymentTerms>\n"
      "    <cbc:Note>Te voldoen na ontvangst van deze factuur.</cbc:Note>\n"
      "  </cac:PaymentTerms>\n"
      "  <cac:AllowanceCharge>\n";
  struct Case {
    std::optional<std::string> due_date;
    std::string price;
    bool written;
  };
  // 100.00 less 10 % plus 21 % VAT leaves 108.90 to pay, which calls for terms unless a date is
  // given. At a price of 0 or -100.00 the payable amount is zero or negative.
  const std::vector<Case> cases = {
      {std::nullopt, "100.00", true},
      {"2025-03-31", "100.00", false},
      {std::nullopt, "0", false},
      {std::nullopt, "-100.00", false},
  };
  for (const auto& c : cases) {
    document_.due_date = c.due_date ? core::Date::parse(*c.due_date) : std::nullopt;
    // The expected text ends with the start of an allowance, so the document needs a discount for
    // that element to be written.
    document_.discount_pct = "10";
    document_.lines = {item(1, "a", "1", c.price, VatTreatment::Standard)};
    const auto text = xml();
    EXPECT_EQ(text.find(terms) != std::string::npos, c.written) << c.price << "\n" << text;
    // A missing match could also mean that the terms stand somewhere else, so the cases without
    // terms look for the element's name in the whole text.
    if (!c.written) {
      EXPECT_EQ(text.find("PaymentTerms"), std::string::npos) << c.price;
    }
    EXPECT_EQ(schema_errors(text, dir_.path()), "");
  }
}

// The VAT groups, the spread of the document discount and the totals.
TEST_F(UblTest, VatGroupsAndDocumentDiscount) {
  // The VAT breakdown expected for one category and rate. Standard and reduced lines share the
  // category S and are kept apart by their percentage.
  struct Group {
    std::string category, taxable, tax, percent;
  };
  struct Allowance {
    std::string category, amount, percent;
  };
  // Expected amounts are strings that dec() turns into decimals, which avoids binary floating
  // point in money values.
  struct Case {
    std::string name;
    std::vector<InvoiceLine> lines;
    std::optional<std::string> discount;
    std::optional<std::string> oss_country;
    std::vector<Group> groups;
    std::vector<Allowance> allowances;
    std::string line_extension, allowance_total, tax, payable;
  };
  // VAT is rounded per group before the discount is taken off. For 49.95 at 9 % it is 4.4955, so
  // 4.50, and less 5 % that is 4.275, written as 4.28. Taking 9 % of the discounted 47.45 would
  // give 4.27. In the same way 10.05 at 21 % has 2.11 VAT, which becomes 2.0045 and so 2.00, and
  // not the 2.01 that 21 % of 9.55 gives.
  const std::vector<Case> cases = {
      {"standard, reduced, standard: two groups in order of appearance",
       {item(1, "a", "1", "10", VatTreatment::Standard),
        item(2, "b", "1", "20", VatTreatment::Reduced),
        item(3, "c", "1", "30", VatTreatment::Standard)},
       std::nullopt,
       std::nullopt,
       {{"S", "40", "8.40", "21"}, {"S", "20", "1.80", "9"}},
       {},
       "60",
       "0",
       "10.20",
       "70.20"},
      {"ten percent over two groups",
       {item(1, "a", "1", "100.00", VatTreatment::Standard),
        item(2, "b", "1", "50.00", VatTreatment::Reduced)},
       "10",
       std::nullopt,
       {{"S", "90.00", "18.90", "21"}, {"S", "45.00", "4.05", "9"}},
       {{"S", "10.00", "21"}, {"S", "5.00", "9"}},
       "150.00",
       "15.00",
       "22.95",
       "157.95"},
      {"text lines only",
       {text_line(1, "kop"), text_line(2, "voet")},
       "10",
       std::nullopt,
       {},
       {},
       "0",
       "0",
       "0",
       "0"},
      {"discount on a zero line extension",
       {item(1, "a", "1", "0", VatTreatment::Standard)},
       "50",
       std::nullopt,
       {{"S", "0", "0", "21"}},
       {},
       "0",
       "0",
       "0",
       "0"},
      {"a negative group's discount is a negative allowance",
       {item(1, "a", "-1", "40", VatTreatment::Standard)},
       "25",
       std::nullopt,
       {{"S", "-30.00", "-6.30", "21"}},
       {{"S", "-10.00", "21"}},
       "-40",
       "-10.00",
       "-6.30",
       "-36.30"},
      {"a positive and a negative group",
       {item(1, "a", "2", "95.00", VatTreatment::Standard),
        item(2, "b", "1", "-50.00", VatTreatment::Zero)},
       "10",
       std::nullopt,
       {{"S", "171.00", "35.91", "21"}, {"Z", "-45.00", "0", "0"}},
       {{"S", "19.00", "21"}, {"Z", "-5.00", "0"}},
       "140.00",
       "14.00",
       "35.91",
       "161.91"},
      {"each group discounted and rounded as the totals do: 10.05 at 21 % less 5 %",
       {item(1, "a", "1", "10.05", VatTreatment::Standard)},
       "5",
       std::nullopt,
       {{"S", "9.55", "2.00", "21"}},
       {{"S", "0.50", "21"}},
       "10.05",
       "0.50",
       "2.00",
       "11.55"},
      {"two groups whose VAT one common ratio would round apart",
       {item(1, "a", "1", "99.95", VatTreatment::Standard),
        item(2, "b", "1", "49.95", VatTreatment::Reduced)},
       "5",
       std::nullopt,
       {{"S", "94.95", "19.94", "21"}, {"S", "47.45", "4.28", "9"}},
       {{"S", "5.00", "21"}, {"S", "2.50", "9"}},
       "149.90",
       "7.50",
       "24.22",
       "166.62"},
      {"two reverse-charged lines: one AE group at 0",
       {item(1, "a", "2", "10", VatTreatment::Reverse),
        item(2, "b", "1", "5", VatTreatment::Reverse)},
       std::nullopt,
       std::nullopt,
       {{"AE", "25", "0", "0"}},
       {},
       "25",
       "0",
       "0",
       "25"},
      {"zero, exempt and OSS standard rate",
       {item(1, "a", "1", "10", VatTreatment::Zero), item(2, "b", "1", "10", VatTreatment::Exempt),
        item(3, "c", "1", "100", VatTreatment::Standard)},
       std::nullopt,
       "DE",
       {{"Z", "10", "0", "0"}, {"E", "10", "0", "0"}, {"S", "100", "19.00", "19"}},
       {},
       "120",
       "0",
       "19.00",
       "139.00"},
      {"a group that loses nothing gets no allowance",
       {item(1, "a", "1", "100", VatTreatment::Standard),
        item(2, "b", "1", "0.01", VatTreatment::Zero)},
       "1",
       std::nullopt,
       {{"S", "99.00", "20.79", "21"}, {"Z", "0.01", "0", "0"}},
       {{"S", "1.00", "21"}},
       "100.01",
       "1.00",
       "20.79",
       "119.80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    document_.lines = c.lines;
    document_.discount_pct = c.discount;
    // Assigned in every case, empty ones too, since "DE" changes the standard rate from 21 to 19
    // and would otherwise carry over into the cases after it.
    document_.oss_country = c.oss_country;
    const auto ubl = gather();
    // The sizes are asserted before the loops index both lists. This ends the whole test on a
    // mismatch, so later cases do not run.
    ASSERT_EQ(ubl.tax_subtotals.size(), c.groups.size());
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      EXPECT_EQ(ubl.tax_subtotals[i].category, c.groups[i].category) << i;
      EXPECT_EQ(ubl.tax_subtotals[i].taxable_amount, dec(c.groups[i].taxable)) << i;
      EXPECT_EQ(ubl.tax_subtotals[i].tax_amount, dec(c.groups[i].tax)) << i;
      EXPECT_EQ(ubl.tax_subtotals[i].percent, dec(c.groups[i].percent)) << i;
    }
    // Allowances need not match the groups one to one. At a discount of 1 %, a group of 0.01
    // becomes 0.0099, which rounds back to 0.01, so it loses nothing and has no allowance.
    ASSERT_EQ(ubl.allowances.size(), c.allowances.size());
    for (std::size_t i = 0; i < c.allowances.size(); ++i) {
      EXPECT_EQ(ubl.allowances[i].category, c.allowances[i].category) << i;
      EXPECT_EQ(ubl.allowances[i].reason, "Korting");
      EXPECT_EQ(ubl.allowances[i].amount, dec(c.allowances[i].amount)) << i;
      EXPECT_EQ(ubl.allowances[i].percent, dec(c.allowances[i].percent)) << i;
    }
    EXPECT_EQ(ubl.line_extension_amount, dec(c.line_extension));
    EXPECT_EQ(ubl.allowance_total_amount, dec(c.allowance_total));
    EXPECT_EQ(ubl.tax_amount, dec(c.tax));
    EXPECT_EQ(ubl.payable_amount, dec(c.payable));
    // The breakdown adds up to the document's totals.
    Decimal taxable, tax;
    // Sums the gathered values and not the expected ones, so it holds for any case added later.
    // With ten percent over two groups, 90.00 + 45.00 must equal 150.00 - 15.00, and adding 18.90
    // + 4.05 must give the payable 157.95.
    for (const auto& group : ubl.tax_subtotals) {
      taxable = *taxable.checked_add(group.taxable_amount);
      tax = *tax.checked_add(group.tax_amount);
    }
    const Decimal tax_exclusive =
        *ubl.line_extension_amount.checked_sub(ubl.allowance_total_amount);
    EXPECT_EQ(taxable, tax_exclusive);
    EXPECT_EQ(tax, ubl.tax_amount);
    EXPECT_EQ(*tax_exclusive.checked_add(tax), ubl.payable_amount);
  }
}

// Exempt and reverse-charged VAT groups say why no VAT is charged; nothing
// else carries a reason.
TEST_F(UblTest, ExemptAndReverseChargedGroupsGiveTheirReason) {
  // The discount gives the document allowances with VAT categories of their own, so the count at
  // the end also shows that those carry no reason.
  document_.discount_pct = "10";
  document_.lines = {item(1, "a", "1", "100", VatTreatment::Standard),
                     item(2, "b", "1", "100", VatTreatment::Exempt),
                     item(3, "c", "1", "100", VatTreatment::Reverse),
                     item(4, "d", "1", "100", VatTreatment::Zero)};
  const auto text = xml();
  // Builds the end of a VAT subtotal down to its closing tag. Invoice lines and allowances name
  // the same categories, and the closing tag keeps the match from being met by one of them.
  const auto group = [](std::string_view category, std::string_view reason) {
    return "        <cbc:ID>" + std::string(category) +
           "</cbc:ID>\n"
           "        <cbc:Percent>0.00</cbc:Percent>\n"
           "        <cbc:TaxExemptionReason>" +
           std::string(reason) +
           "</cbc:TaxExemptionReason>\n"
           "        <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>\n"
           "      </cac:TaxCategory>\n"
           "    </cac:TaxSubtotal>\n";
  };
  EXPECT_NE(text.find(group("E", "Vrijgesteld van btw.")), std::string::npos) << text;
  EXPECT_NE(text.find(group("AE", "Btw verlegd naar de afnemer.")), std::string::npos) << text;
  std::size_t reasons = 0;
  // Starting one character past the last hit moves the search on; from the same position it would
  // find that hit forever.
  for (auto at = text.find("<cbc:TaxExemptionReason>"); at != std::string::npos;
       at = text.find("<cbc:TaxExemptionReason>", at + 1)) {
    ++reasons;
  }
  // Two of the four groups are exempt or reverse-charged, so two reasons in the whole text rule
  // out any on the standard and zero groups, the lines and the allowances.
  EXPECT_EQ(reasons, 2u);
  EXPECT_EQ(schema_errors(text, dir_.path()), "");
}

TEST_F(UblTest, InvoiceLinesFromItemLines) {
  document_.prices_include_vat = true;
  // The unit has blanks and capitals to show that it is normalised on the way to its code.
  InvoiceLine discounted = item(7, "Korting regel", "3", "121.00", VatTreatment::Standard, " KG ");
  discounted.discount_pct = "10";
  // Four document lines give three invoice lines, as the text line drops out. The ids stay the
  // document's line numbers, whether they have gaps or are negative.
  document_.lines = {text_line(1, "kop"), discounted, item(-2, "", "0", "5", VatTreatment::Reduced),
                     item(9, "Half", " 1.5 ", "10.00", VatTreatment::Zero)};
  const auto ubl = gather();
  ASSERT_EQ(ubl.lines.size(), 3u);
  EXPECT_EQ(ubl.lines[0].id, "7");
  EXPECT_EQ(ubl.lines[0].name, "Korting regel");
  EXPECT_EQ(ubl.lines[0].quantity, "3");
  EXPECT_EQ(ubl.lines[0].unit_code, "KGM");
  EXPECT_EQ(ubl.lines[0].category, "S");
  // 3 x 121.00 incl. 21 % is 300.00 net, less the line's own 10 %.
  EXPECT_EQ(ubl.lines[0].net_amount, dec("270.00"));
  EXPECT_EQ(ubl.lines[0].vat_percent, dec("21"));
  // The price is worked back from the net amount: 270.00 / 3 is 90, so it is without VAT and
  // already holds the line's own discount.
  EXPECT_EQ(ubl.lines[0].price_amount, dec("90"));
  EXPECT_EQ(ubl.lines[1].id, "-2");
  // With a quantity of 0 there is nothing to divide by, and the price becomes 0 in place of the 5
  // that was entered.
  EXPECT_EQ(ubl.lines[1].price_amount, dec("0"));
  EXPECT_EQ(ubl.lines[2].quantity, "1.5");
  EXPECT_EQ(ubl.lines[2].price_amount, dec("10"));
  // A discount on a line is already inside that line's net amount; as an allowance on the document
  // it would be taken off twice.
  EXPECT_TRUE(ubl.allowances.empty());
}

// A line's price is never negative (a negative one turns the quantity's
// sign instead) and has the decimals that make quantity x price the line's
// amount.
TEST_F(UblTest, LinePricesArePositiveAndMakeTheLineAmount) {
  struct Case {
    std::string quantity, unit_price;
    std::optional<std::string> discount;
    std::string written_quantity, amount, price;
  };
  // 750 x 1.37 less 12.5 % is 899.0625, so 899.06. At four decimals the price 1.1987 would give
  // 899.03, which is why a fifth is added: 1.19875 gives 899.06 again. For 30000 pieces at
  // 1000.00, six decimals give 999.99 and the seventh is needed. Round prices are still written
  // with two decimals.
  const std::vector<Case> cases = {
      {"1", "-25.00", std::nullopt, "-1", "-25.00", "25.00"},
      {" 1.50 ", "-20", std::nullopt, "-1.50", "-30.00", "20.00"},
      {"-2", "-12.50", std::nullopt, "2", "25.00", "12.50"},
      {"-3", "10", std::nullopt, "-3", "-30.00", "10.00"},
      {"750", "1.37", "12.5", "750", "899.06", "1.19875"},
      {"30000", "0.0333333", std::nullopt, "30000", "1000.00", "0.0333333"},
      {"3", "33.3333", std::nullopt, "3", "100.00", "33.3333"},
  };
  for (const auto& c : cases) {
    InvoiceLine line = item(1, "x", c.quantity, c.unit_price, VatTreatment::Standard);
    line.discount_pct = c.discount;
    document_.lines = {line};
    const auto text = xml();
    // Quantity and amount are matched as neighbouring lines, so both must belong to the same
    // invoice line. C62 is the code for a line without a unit.
    EXPECT_NE(text.find("<cbc:InvoicedQuantity unitCode=\"C62\">" + c.written_quantity +
                        "</cbc:InvoicedQuantity>\n"
                        "    <cbc:LineExtensionAmount currencyID=\"EUR\">" +
                        c.amount + "</cbc:LineExtensionAmount>\n"),
              std::string::npos)
        << c.quantity << " x " << c.unit_price << "\n"
        << text;
    EXPECT_NE(text.find("<cbc:PriceAmount currencyID=\"EUR\">" + c.price + "</cbc:PriceAmount>"),
              std::string::npos)
        << c.quantity << " x " << c.unit_price << "\n"
        << text;
  }
}

// Quantities in exponent notation or with underscores read as quantities,
// and the file carries them as the schema's decimals.
TEST_F(UblTest, QuantitiesAreSchemaDecimals) {
  // The schema's decimal type allows neither an exponent nor an underscore, so these cannot be
  // copied as typed. The value is written out with the decimals it has left: 1.50e1 becomes 15.0,
  // not 15.
  document_.lines = {item(1, "a", "1e3", "0.10", VatTreatment::Standard),
                     item(2, "b", "1_000", "0.10", VatTreatment::Standard),
                     item(3, "c", " 1.50e1 ", "2", VatTreatment::Standard)};
  const auto text = xml();
  for (const std::string quantity : {"1000", "1000", "15.0"}) {
    EXPECT_NE(text.find(">" + quantity + "</cbc:InvoicedQuantity>"), std::string::npos) << text;
  }
  EXPECT_EQ(schema_errors(text, dir_.path()), "");
}

TEST_F(UblTest, NoteSentencesAndTheSmallBusinessScheme) {
  struct Case {
    std::string name;
    std::optional<std::string> notes;
    VatTreatment vat;
    std::string kor;
    std::optional<std::string> note;
  };
  const std::string kor_sentence =
      "Geen btw in rekening gebracht i.v.m. de kleineondernemersregeling (KOR).";
  // Up to three sentences are joined by a space in a fixed order: the user's notes, the reverse
  // charge, then the scheme. Blank notes add nothing, not even a separator. The setting is
  // compared exactly, so "True" and " true" leave the scheme off.
  const std::vector<Case> cases = {
      {"nothing to say", std::nullopt, VatTreatment::Standard, "false", std::nullopt},
      {"blank notes", "  ", VatTreatment::Standard, "false", std::nullopt},
      {"notes kept untrimmed", " Let op ", VatTreatment::Standard, "false", " Let op "},
      {"reverse charge once", std::nullopt, VatTreatment::Reverse, "false",
       "Btw verlegd naar de afnemer."},
      {"all three in order", "Bedankt.", VatTreatment::Reverse, "true",
       "Bedankt. Btw verlegd naar de afnemer. " + kor_sentence},
      {"kor only", std::nullopt, VatTreatment::Standard, "true", kor_sentence},
      {"kor in capitals is off", std::nullopt, VatTreatment::Standard, "True", std::nullopt},
      {"kor with a blank is off", std::nullopt, VatTreatment::Standard, " true", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("kor", c.kor);
    document_.notes = c.notes;
    // Two lines with the same treatment, so that the reverse-charge sentence would show up twice
    // if it were added per line and not per document.
    document_.lines = {item(1, "a", "1", "10", c.vat), item(2, "b", "1", "10", c.vat)};
    const auto ubl = gather();
    EXPECT_EQ(ubl.note, c.note);
    // The scheme changes no amount.
    EXPECT_EQ(ubl.tax_subtotals.size(), 1u);
  }
  // The same sentence serves as the exemption reason of an AE group, so a change to its wording
  // touches both the note and the VAT breakdown.
  EXPECT_EQ(reverse_charge_note(), "Btw verlegd naar de afnemer.");
}

// A plain TEST, as the function works on its argument alone and needs no store.
TEST(UblUnits, CodesByTrimmedLowerCasedUnit) {
  // The whole unit has to match after trimming and lower-casing: "u." and "kg2" are not taken for
  // "u" and "kg". Whatever is not recognised, blank or absent gets C62, so a line always has a
  // unit code.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"u", "HUR"},   {"Uur", "HUR"},        {"UREN", "HUR"},  {"hour", "HUR"}, {" hours\t", "HUR"},
      {"dag", "DAY"}, {"Day", "DAY"},        {"dagen", "DAY"}, {"days", "DAY"}, {" KG ", "KGM"},
      {"km", "KMT"},  {"stuks", "C62"},      {"pcs", "C62"},   {"m", "C62"},    {"", "C62"},
      {"  ", "C62"},  {std::nullopt, "C62"}, {"u.", "C62"},    {"kg2", "C62"},
  };
  for (const auto& [unit, code] : cases) EXPECT_EQ(ubl_unit_code(unit), code) << unit.value_or("-");
}

TEST(UblUnits, QuantityAndPriceMakeTheLineAmount) {
  // The price is the net amount divided by the quantity; when that is negative, both signs are
  // turned, so 25.00 over -2 becomes 2 x 12.5. A quantity of zero or one that cannot be read gives
  // price 0. Text that is a valid schema decimal, such as ".5", "5." or "+3", is kept apart from
  // its outer blanks, and the no-break space counts as a blank. Other notations are rewritten: "
  // 25E-2 " becomes 0.25, and 10 / 0.25 is 40.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      {"100.00", "4", "4", "25"},
      {"100.00", "3", "3", "33.3333"},
      {"-40", "-1", "-1", "40"},
      {"-25.00", "1", "-1", "25"},
      {"25.00", "-2", "2", "12.5"},
      {"-30.00", " 1.50 ", "-1.50", "20"},
      {"899.06", "750", "750", "1.19875"},
      {"1000.00", "30000", "30000", "0.0333333"},
      {"10", "0", "0", "0"},
      {"10", "x", "x", "0"},
      {"15", " 1.5 ", "1.5", "10"},
      {"5", ".5", ".5", "10"},
      {"50", "5.", "5.", "10"},
      {"30", "+3", "+3", "10"},
      {"0", "\u00a00.0\t", "0.0", "0"},
      // Not xs:decimal as typed: the value read, with its decimals.
      {"49.99", "1e1", "10", "4.999"},
      {"-49.99", "1e1", "-10", "4.999"},
      {"1000", "1e3", "1000", "1"},
      {"150", "1.50e1", "15.0", "10"},
      {"1000.00", "1_000", "1000", "1"},
      {"2001", "1_000.50", "1000.50", "2"},
      {"10", " 25E-2 ", "0.25", "40"},
      {"0", "0e5", "0", "0"},
  };
  for (const auto& [net, quantity, written, price] : cases) {
    // The net amount is passed as a decimal but the quantity as the user's text, because how it
    // was typed decides how it is written.
    const auto line = ubl_quantity_price(dec(net), quantity);
    EXPECT_EQ(line.quantity, written) << net << " / " << quantity;
    EXPECT_EQ(line.price, dec(price)) << net << " / " << quantity;
  }
}

}  // namespace
}  // namespace brevano::documents
