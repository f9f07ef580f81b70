/*
 * Checks the text forms of the invoicing enumerations, and the starting state and copying of an
 * invoice. A helper runs tables of value and text pairs through to_text and the matching parser,
 * so a change on one side alone fails. Beside those strict parsers stands parse_invoice_status,
 * which has no failure answer and falls back to Draft.
 */
#include "invoicing/invoice.hpp"

#include <gtest/gtest.h>

#include "invoicing/recurring.hpp"

namespace brevano::invoicing {
namespace {

// The parser is passed in because its name differs per enumeration, while to_text is found from
// the type of the value.
template <class E>
void expect_round_trip(std::initializer_list<std::pair<E, std::string_view>> table,
                       std::optional<E> (*from_text)(std::string_view)) {
  for (const auto& [value, text] : table) {
    EXPECT_EQ(to_text(value), text);
    // The parser answers an optional, so an unknown text compares unequal here instead of stopping
    // the test run.
    EXPECT_EQ(from_text(text), value) << text;
  }
}

TEST(Enumerations, TextsRoundTripExactly) {
  expect_round_trip<DocKind>({{DocKind::Invoice, "invoice"},
                              {DocKind::Quote, "quote"},
                              {DocKind::Order, "order"},
                              {DocKind::CreditNote, "credit_note"}},
                             doc_kind_from_text);
  expect_round_trip<InvoiceStatus>({{InvoiceStatus::Draft, "draft"},
                                    {InvoiceStatus::Sent, "sent"},
                                    {InvoiceStatus::PartiallyPaid, "partially_paid"},
                                    {InvoiceStatus::Paid, "paid"},
                                    {InvoiceStatus::Overdue, "overdue"},
                                    {InvoiceStatus::Cancelled, "cancelled"},
                                    {InvoiceStatus::Accepted, "accepted"},
                                    {InvoiceStatus::Rejected, "rejected"},
                                    {InvoiceStatus::Expired, "expired"}},
                                   invoice_status_from_text);
  expect_round_trip<LineType>({{LineType::Item, "item"}, {LineType::Text, "text"}},
                              line_type_from_text);
  expect_round_trip<VatTreatment>({{VatTreatment::Standard, "standard"},
                                   {VatTreatment::Reduced, "reduced"},
                                   {VatTreatment::Zero, "zero"},
                                   {VatTreatment::Exempt, "exempt"},
                                   {VatTreatment::Reverse, "reverse"}},
                                  vat_treatment_from_text);
  expect_round_trip<Frequency>({{Frequency::Weekly, "weekly"},
                                {Frequency::Monthly, "monthly"},
                                {Frequency::Quarterly, "quarterly"},
                                {Frequency::Yearly, "yearly"}},
                               frequency_from_text);
  // Near misses: wrong case, a leading space, a hyphen for the underscore and an empty text must
  // give no value, so nothing may be trimmed or folded before the comparison.
  for (std::string_view wrong : {"Invoice", " quote", "credit-note", ""}) {
    EXPECT_FALSE(doc_kind_from_text(wrong)) << wrong;
  }
  EXPECT_FALSE(vat_treatment_from_text("STANDARD"));
}

TEST(ParseInvoiceStatus, OnlyExactTextsNameAStatus) {
  EXPECT_EQ(parse_invoice_status("paid"), InvoiceStatus::Paid);
  EXPECT_EQ(parse_invoice_status("partially_paid"), InvoiceStatus::PartiallyPaid);
  EXPECT_EQ(parse_invoice_status("expired"), InvoiceStatus::Expired);
  // Draft doubles as the answer for unknown text, so a caller cannot tell "draft" from "unknown"
  // by the result.
  for (std::string_view other : {"Paid", " paid", "paid ", "", "draft", "unknown"}) {
    EXPECT_EQ(parse_invoice_status(other), InvoiceStatus::Draft) << other;
  }
}

TEST(Invoice, DefaultsAndDeepCopy) {
  Invoice original;
  EXPECT_EQ(original.kind, DocKind::Invoice);
  EXPECT_EQ(original.status, InvoiceStatus::Draft);
  EXPECT_EQ(original.currency, "EUR");
  EXPECT_FALSE(original.prices_include_vat);
  EXPECT_EQ(InvoiceLine{}.line_type, LineType::Item);

  InvoiceLine line;
  line.description = "a";
  original.lines.push_back(line);
  // A line changed or added in the copy would show up in the original if the two shared their line
  // storage.
  Invoice copy = original;
  copy.lines[0].description = "changed";
  copy.lines.push_back(InvoiceLine{});
  EXPECT_EQ(original.lines.size(), 1u);
  EXPECT_EQ(original.lines[0].description, "a");
}

}  // namespace
}  // namespace brevano::invoicing
