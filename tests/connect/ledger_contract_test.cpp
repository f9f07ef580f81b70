/*
 * Checks how an invoice and its optional relation become the JSON document sent to the ledger, and
 * how the answer to a booking is decoded. Small builders give a valid invoice and relation, each
 * test changes a few values, and the payload is compared as text, either whole or one member at a
 * time. Member order, nulls and untrimmed values are therefore part of what is fixed here. The
 * decoding half is a table of answer bodies with the expected result or the exact error message.
 */
#include "connect/ledger_contract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "invoicing/totals.hpp"

namespace brevano::connect {
namespace {

using invoicing::Invoice;
using invoicing::InvoiceLine;
using invoicing::LineType;
using invoicing::VatTreatment;
using relations::Relation;

InvoiceLine line(std::string description, std::string quantity, std::string unit_price,
                 VatTreatment vat = VatTreatment::Standard) {
  InvoiceLine out;
  out.description = std::move(description);
  out.quantity = std::move(quantity);
  out.unit_price = std::move(unit_price);
  out.vat = vat;
  return out;
}

// Invoice 2025-0007 of relation 000001: one line of 2 x 50.00 at the
// standard rate.
Invoice invoice() {
  Invoice document;
  document.company_id = "acme";
  document.id = "inv1";
  document.number = "2025-0007";
  document.relation_id = "000001";
  document.issue_date = *core::Date::parse("2025-03-01");
  // Gives 2 x 50.00 = 100.00 net, the amount the expected totals build on. No unit is set, which
  // is why this line shows a null unit in the JSON.
  document.lines.push_back(line("Advies", "2", "50.00"));
  return document;
}

// Email and tax number stay unset; tests that need them fill them in. The id equals the relation
// id of the sample invoice.
Relation relation() {
  Relation out;
  out.company_id = "acme";
  out.id = "000001";
  out.name = "Klant BV";
  out.street = "Dorpsstraat 1";
  out.postal_code = "1234 AB";
  out.city = "Utrecht";
  out.country = "NL";
  return out;
}

std::string json_of(const Invoice& document, const std::optional<Relation>& customer) {
  auto payload = ledger_booking_payload(document, customer);
  // EXPECT and not ASSERT, because a fatal assertion can be used only in a function returning
  // void. After a failure the empty string makes the caller's comparison fail too.
  EXPECT_TRUE(payload) << payload.error().debug();
  return payload ? ledger_document_json(*payload) : std::string();
}

// The text of one member's value, for payloads compared in parts.
std::string member(const std::string& json, const std::string& key, const std::string& next) {
  // The value begins after the key, its two quotes and the colon, hence the key length plus 3. For
  // "due_date":null,"currency": the key starts at 0, the value at 8 + 3 = 11 and the comma is at
  // 15, so 4 characters remain: null.
  const auto from = json.find("\"" + key + "\":");
  // The next name must be the member that directly follows, or the text would include what lies
  // between. A missing key gives npos, from which this search finds nothing either, so the check
  // below catches both.
  const auto to = json.find(",\"" + next + "\":", from);
  if (from == std::string::npos || to == std::string::npos) return "<missing " + key + ">";
  return json.substr(from + key.size() + 3, to - from - key.size() - 3);
}

TEST(LedgerPayload, WholeDocumentInRecordOrderWithNulls) {
  Invoice document = invoice();
  document.due_date = core::Date::parse("2025-03-31");
  document.currency = "USD";
  document.reference = "PO \"17\"";
  // A text line has no quantity or price. It must still appear in the payload, with empty strings,
  // and must not disturb the totals.
  InvoiceLine heading = line("Maart", "", "");
  heading.line_type = LineType::Text;
  document.lines.insert(document.lines.begin(), heading);
  document.lines.push_back(line("Boek", "1", "10.00", VatTreatment::Reduced));
  document.lines.back().unit = "stuk";
  Relation customer = relation();
  customer.email = "boekhouding@klant.nl";
  customer.tax_ident = "NL123456789B01 ";

  // Net is 100.00 + 10.00 = 110.00. VAT is 21.00 at 21 percent plus 0.90 at 9 percent, so 21.90,
  // and gross 131.90. The blank after the VAT number stays and the quotes in the reference are
  // escaped.
  EXPECT_EQ(
      json_of(document, customer),
      R"({"contract":"1.0","source":"brevano","external_id":"inv1","invoice_number":"2025-0007",)"
      R"("issue_date":"2025-03-01","due_date":"2025-03-31","currency":"USD",)"
      R"("customer":{"external_id":"000001","name":"Klant BV","vat_number":"NL123456789B01 ",)"
      R"("address":{"line1":"Dorpsstraat 1","line2":null,"postal_code":"1234 AB","city":"Utrecht"},)"
      R"("email":"boekhouding@klant.nl","country":"NL"},)"
      R"("lines":[{"description":"Maart","quantity":"","unit":null,"unit_price":"","vat":"standard","revenue_hint":null},)"
      R"({"description":"Advies","quantity":"2","unit":null,"unit_price":"50.00","vat":"standard","revenue_hint":null},)"
      R"({"description":"Boek","quantity":"1","unit":"stuk","unit_price":"10.00","vat":"reduced","revenue_hint":null}],)"
      R"("totals":{"net":"110.00","vat":"21.90","gross":"131.90"},"notes":null,"reference":"PO \"17\""})");
}

TEST(LedgerPayload, CustomerPartFollowsTheRelation) {
  struct Case {
    std::string name;
    std::optional<Relation> relation;
    std::string customer;
  };
  // Mixes an empty string with values of only blanks or a tab, since both kinds must become null.
  Relation bare = relation();
  bare.street = "";
  bare.postal_code = " ";
  bare.city = "\t";
  bare.country = " ";
  bare.tax_ident = " ";
  bare.email = " ";
  Relation spaced = relation();
  spaced.tax_ident = "NL1 ";
  spaced.email = " a@b.nl";
  spaced.street = " Kade 2";
  // Without a relation the name falls back to the relation id of the invoice and the address is
  // null as a whole. A relation with blank values keeps an address object whose members are null.
  // Blank means empty after trimming, but a value with text is sent with its outer blanks.
  const Case cases[] = {
      {"deleted relation", std::nullopt,
       R"({"external_id":null,"name":"000001","vat_number":null,"address":null,"email":null,"country":null})"},
      {"blank values", bare,
       R"({"external_id":"000001","name":"Klant BV","vat_number":null,"address":{"line1":null,"line2":null,"postal_code":null,"city":null},"email":null,"country":null})"},
      {"values sent untrimmed", spaced,
       R"({"external_id":"000001","name":"Klant BV","vat_number":"NL1 ","address":{"line1":" Kade 2","line2":null,"postal_code":"1234 AB","city":"Utrecht"},"email":" a@b.nl","country":"NL"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(member(json_of(invoice(), c.relation), "customer", "lines"), c.customer) << c.name;
  }
}

TEST(LedgerPayload, AbsentDocumentValues) {
  Invoice document = invoice();
  // A missing invoice number becomes an empty string, while the other absent values below become
  // null.
  document.number.reset();
  const auto json = json_of(document, relation());
  EXPECT_EQ(member(json, "invoice_number", "issue_date"), R"("")");
  EXPECT_EQ(member(json, "due_date", "currency"), "null");
  EXPECT_EQ(member(json, "notes", "reference"), "null");
  // The reference is the last member, with no following name to search for, so it is checked at
  // the end of the text.
  EXPECT_TRUE(json.ends_with(R"("reference":null})")) << json;
}

TEST(LedgerPayload, LinesThatCannotBeTotalledGiveTheirValidation) {
  Invoice document = invoice();
  document.lines[0].quantity = "twee";
  const auto payload = ledger_booking_payload(document, relation());
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().kind(), core::DomainError::Kind::Validation);
  // The same error as totalling the invoice directly: the payload passes it on unchanged.
  EXPECT_EQ(payload.error(), invoicing::invoice_totals(document).error());
}

TEST(BookResultDecoding, FormsAndRefusals) {
  const BookResult booked{"BK-1", "V-9", true};
  struct Case {
    std::string body;
    std::optional<BookResult> result;
    std::string message;
  };
  // An object may have its members in any order with unknown ones between; an array is read by
  // position. Too few elements is a length error, but a fourth one is reported as trailing
  // characters. Values are not converted, so a number is no string and "true" in quotes is no
  // boolean. For an empty object the first member in record order is named.
  const Case cases[] = {
      {R"({"booking_ref":"BK-1","document_number":"V-9","already_booked":true})", booked, ""},
      {R"({"already_booked":true,"x":{"y":[1,null]},"document_number":"V-9","booking_ref":"BK-1"})",
       booked, ""},
      {R"(["BK-1","V-9",true])", booked, ""},
      {" [\"BK-1\",\"V-9\",true]\n", booked, ""},
      {R"({"booking_ref":"BK-1","document_number":"V-9"})", std::nullopt,
       "missing field `already_booked`"},
      {"{}", std::nullopt, "missing field `booking_ref`"},
      {R"({"booking_ref":"a","document_number":"b","document_number":"c","already_booked":true})",
       std::nullopt, "duplicate field `document_number`"},
      {R"(["BK-1","V-9"])", std::nullopt,
       "invalid length 2, expected struct BookResult with 3 elements"},
      {"[]", std::nullopt, "invalid length 0, expected struct BookResult with 3 elements"},
      {R"(["BK-1","V-9",true,1])", std::nullopt, "trailing characters"},
      {R"({"booking_ref":"a","document_number":42,"already_booked":true})", std::nullopt,
       "invalid type: integer `42`, expected a string"},
      {R"({"booking_ref":"a","document_number":"b","already_booked":"true"})", std::nullopt,
       "invalid type: string \"true\", expected a boolean"},
      {R"({"booking_ref":null,"document_number":"b","already_booked":true})", std::nullopt,
       "invalid type: null, expected a string"},
      {"null", std::nullopt, "invalid type: null, expected struct BookResult"},
      {"", std::nullopt, "EOF while parsing a value"},
      {R"(["a","b",false] {})", std::nullopt, "trailing characters"},
      {R"(["a","b",false]x)", std::nullopt, "trailing characters"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_book_result(c.body);
    if (c.result) {
      ASSERT_TRUE(decoded) << c.body << ": " << decoded.error().message();
      EXPECT_EQ(*decoded, *c.result) << c.body;
    } else {
      ASSERT_FALSE(decoded) << c.body;
      EXPECT_EQ(decoded.error().message(), c.message) << c.body;
    }
  }
  // The message carries the reader's position and no path.
  EXPECT_EQ(decode_book_result(R"({"booking_ref":7})").error().message_with_position(),
            "invalid type: integer `7`, expected a string at line 1 column 16");
}

}  // namespace
}  // namespace brevano::connect
