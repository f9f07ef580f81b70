// The data object of a document for the vexa engine: which keys are written
// when, and that texts and amounts go out as the strings they are.
#include "documents/vexa_data.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace brevano::documents {
namespace {

using invoicing::Invoice;
using invoicing::InvoiceLine;
using invoicing::LineType;

// Quantity and price stay the strings they are given, blanks included, because the tests check
// that exactly these strings reach the engine.
InvoiceLine item(std::string quantity, std::string price) {
  InvoiceLine line;
  line.description = "Advies";
  line.quantity = std::move(quantity);
  line.unit_price = std::move(price);
  return line;
}

// Quantity and price are unreadable as numbers on purpose: if a text line were ever read like an
// item line, the tests would fail on it.
InvoiceLine text_line(std::string description) {
  InvoiceLine line;
  line.line_type = LineType::Text;
  line.description = std::move(description);
  line.quantity = "abc";
  line.unit_price = "n.v.t.";
  return line;
}

// Has no number, due date, notes or lines, which gives the shortest data object. A missing number
// is what produces "CONCEPT".
Invoice base_document() {
  Invoice document;
  document.id = "doc1";
  document.relation_id = "000001";
  document.issue_date = *core::Date::parse("2026-03-15");
  return document;
}

// The totals are handed in separately and keep the decimals of their text, so "100.00" is not
// shortened to 100. The results are dereferenced unchecked, so callers must pass valid numbers.
invoicing::Totals totals(std::string_view net, std::string_view vat, std::string_view gross) {
  invoicing::Totals t;
  t.net = *core::Decimal::parse(net);
  t.vat = *core::Decimal::parse(vat);
  t.gross = *core::Decimal::parse(gross);
  return t;
}

TEST(VexaDocumentData, KeysValuesAndWhenTheyAreWritten) {
  // The expected text is the full object in one piece, so a key too many fails just like a missing
  // one. Keys come out in alphabetical order.
  struct Case {
    std::string name;
    std::function<void(Invoice&)> edit;
    std::optional<std::string_view> address;
    std::optional<std::string_view> iban;
    std::string expected;
  };
  const Case cases[] = {
      {"draft without lines, nothing optional", [](Invoice&) {}, std::nullopt, std::nullopt,
       R"({"btw":"21.00","datum":"2026-03-15","factuurnummer":"CONCEPT","klant":"Jan",)"
       R"("regels":[],"status":"open","subtotaal":"100.00","totaal":"121.00"})"},
      {"paid, numbered, due, with notes, address and IBAN unchanged",
       [](Invoice& d) {
         // With a number present, "CONCEPT" disappears.
         d.number = "2026-0001";
         // A paid document is still written with status "open".
         d.status = invoicing::InvoiceStatus::Paid;
         d.due_date = core::Date::parse("2026-04-14");
         d.notes = "  Dank u ";
       },
       " Kade 4, 1000 AA Amsterdam", "NL91 ",
       R"({"adres":" Kade 4, 1000 AA Amsterdam",)"
       R"("btw":"21.00","datum":"2026-03-15","factuurnummer":"2026-0001","iban":"NL91 ",)"
       R"("klant":"Jan","opmerking":"  Dank u ","regels":[],"status":"open",)"
       R"("subtotaal":"100.00","totaal":"121.00","vervaldatum":"2026-04-14"})"},
      {"blank optional texts are left out",
       [](Invoice& d) {
         // Notes, address and IBAN that hold nothing but blanks lose their keys.
         d.notes = " \t";
         // An empty number is different from no number: it is written as an empty string and not
         // replaced by "CONCEPT".
         d.number = "";
       },
       "   ", "",
       R"({"btw":"21.00","datum":"2026-03-15","factuurnummer":"","klant":"Jan",)"
       R"("regels":[],"status":"open","subtotaal":"100.00","totaal":"121.00"})"},
      {"lines: stored texts kept, amount net of the line discount, text lines bare",
       [](Invoice& d) {
         // 2 times 7.50 gives 15.00. The sum of the lines does not have to match the totals, which
         // are copied from the argument.
         d.lines.push_back(item("2", "7.50"));
         d.lines.push_back(text_line("Tweede fase"));
         // 3 times 10 less 10 percent is 27.0, written without padding to two decimals. The
         // leading blank does not disturb the calculation, yet "aantal" keeps it. The unit does
         // not appear in the data.
         auto discounted = item(" 3", "10");
         discounted.discount_pct = "10";
         discounted.unit = "uur";
         d.lines.push_back(discounted);
       },
       std::nullopt, std::nullopt,
       R"({"btw":"21.00","datum":"2026-03-15","factuurnummer":"CONCEPT","klant":"Jan","regels":[)"
       R"({"aantal":"2","bedrag":"15.00","omschrijving":"Advies","stukprijs":"7.50","type":"regel"},)"
       R"({"omschrijving":"Tweede fase","type":"tekst"},)"
       R"({"aantal":" 3","bedrag":"27.0","omschrijving":"Advies","stukprijs":"10","type":"regel"}],)"
       R"("status":"open","subtotaal":"100.00","totaal":"121.00"})"},
      {"prices with VAT: the line's net part with the domestic rate",
       [](Invoice& d) {
         // The price contains 21 percent VAT, so the net part is 121 / 1.21 = 100, while
         // "stukprijs" keeps the stored 121.
         d.prices_include_vat = true;
         // The country must not influence the rate: with 19 percent the amount would be about
         // 101.68.
         d.oss_country = "DE";
         d.lines.push_back(item("1", "121"));
       },
       std::nullopt, std::nullopt,
       R"({"btw":"21.00","datum":"2026-03-15","factuurnummer":"CONCEPT","klant":"Jan","regels":[)"
       R"({"aantal":"1","bedrag":"100","omschrijving":"Advies","stukprijs":"121","type":"regel"}],)"
       R"("status":"open","subtotaal":"100.00","totaal":"121.00"})"},
  };
  for (const auto& c : cases) {
    auto document = base_document();
    c.edit(document);
    const auto data =
        vexa_document_data(document, totals("100.00", "21.00", "121.00"), "Jan", c.address, c.iban);
    ASSERT_TRUE(data) << c.name << ": " << data.error().debug();
    EXPECT_EQ(json::to_text(*data), c.expected) << c.name;
  }
}

TEST(VexaDocumentData, FirstUnreadableItemLineFailsTextLinesAreNeverRead) {
  struct Case {
    InvoiceLine bad;
    std::string key;
  };
  // Quantity and price are valid here, so that reading gets as far as the discount.
  auto bad_discount = item("1", "1");
  bad_discount.discount_pct = "veel";
  const Case cases[] = {
      {item("abc", "1"), "error.invoice.invalid_quantity"},
      {item("1", "€5"), "error.invoice.invalid_price"},
      {bad_discount, "error.invoice.invalid_discount"},
  };
  for (const auto& c : cases) {
    auto document = base_document();
    // The bad line stands between a text line with unreadable values, which must be skipped, and
    // another bad line, which must not be reached. For the price and discount cases the key tells
    // the two bad lines apart, since the last one would report its quantity.
    document.lines = {item("1", "5"), text_line("abc"), c.bad, item("x", "y")};
    const auto data =
        vexa_document_data(document, totals("0", "0", "0"), "Jan", std::nullopt, std::nullopt);
    ASSERT_FALSE(data) << c.key;
    EXPECT_EQ(data.error().kind(), core::DomainError::Kind::Validation);
    EXPECT_EQ(data.error().text(), c.key);
  }
}

}  // namespace
}  // namespace brevano::documents
