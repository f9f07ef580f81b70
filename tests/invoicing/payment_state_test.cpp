/*
 * Tests the rules that relate a document to the money received for it. is_payable looks at kind
 * and number, open_amount subtracts exactly, and payment_status derives the next status from total
 * and paid. Each test walks a table of cases, with amounts written as text so that their number of
 * decimals is part of the input.
 */
#include "invoicing/payment_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/over_long_amounts.hpp"

namespace brevano::invoicing {
namespace {

using core::Decimal;

// For literals known to parse: the result is dereferenced without a check.
Decimal amount(std::string_view text) {
  return *Decimal::parse(text);
}

TEST(IsPayable, OnlyANumberedInvoiceWhateverItsStatus) {
  struct Case {
    DocKind kind;
    std::optional<std::string> number;
    InvoiceStatus status;
    bool payable;
  };
  // Status plays no part, so a cancelled or paid invoice stays payable. The other kinds are
  // refused even with a number, and an invoice is refused until it has one.
  const Case cases[] = {
      {DocKind::Invoice, "2025-0001", InvoiceStatus::Sent, true},
      {DocKind::Invoice, "2025-0001", InvoiceStatus::Cancelled, true},
      {DocKind::Invoice, "2025-0001", InvoiceStatus::Paid, true},
      {DocKind::Invoice, std::nullopt, InvoiceStatus::Draft, false},
      {DocKind::CreditNote, "CN-2025-0001", InvoiceStatus::Sent, false},
      {DocKind::Quote, "OFF-2025-0001", InvoiceStatus::Accepted, false},
      {DocKind::Order, "ORD-2025-0001", InvoiceStatus::Sent, false},
  };
  for (const auto& c : cases) {
    Invoice document;
    document.kind = c.kind;
    document.number = c.number;
    document.status = c.status;
    EXPECT_EQ(is_payable(document), c.payable)
        << to_text(c.kind) << " " << c.number.value_or("(none)") << " " << to_text(c.status);
  }
}

TEST(OpenAmount, GrossMinusPaidExactAndUnclamped) {
  struct Case {
    std::string_view gross;
    std::string_view paid;
    std::string_view open;
  };
  const Case cases[] = {
      {"121.00", "0", "121.00"},      // nothing paid: all of it
      {"121.00", "21", "100.00"},     // the more decimals of the two
      {"100.00", "100.00", "0.00"},   // paid in full
      {"100.00", "100.01", "-0.01"},  // overpaid: negative, not clamped
      {"0", "0", "0"},
      {"-50.00", "0", "-50.00"},  // a credit note's gross
  };
  for (const auto& c : cases) {
    const auto open = open_amount(amount(c.gross), amount(c.paid));
    ASSERT_TRUE(open) << c.gross << " - " << c.paid;
    // Comparing text pins the scale too: 121.00 minus 21 has to print as 100.00, not as 100.
    EXPECT_EQ(open->to_string(), c.open) << c.gross << " - " << c.paid;
  }
}

TEST(OpenAmount, NoValuePastTheDecimalRange) {
  const Decimal largest = amount(testing::kLargestAmount);
  // Subtracting -1 goes one above the top of the range, and the next line goes one below the
  // bottom. Both must give no value rather than a rounded or wrapped one.
  EXPECT_EQ(open_amount(largest, amount("-1")), std::nullopt);
  EXPECT_EQ(open_amount(amount("-1"), largest), std::nullopt);
  // Operands at the limit are fine by themselves; what counts is whether the difference fits.
  const auto whole = open_amount(largest, largest);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->to_string(), "0");
}

TEST(PaymentStatus, PaidPartlyPaidOrAsItWas) {
  struct Case {
    InvoiceStatus current;
    std::string_view total;
    std::string_view paid;
    InvoiceStatus expected;
  };
  // Paid requires a total above zero and at least that much money, so 100 against 100.00 counts as
  // full. With nothing paid the current status is returned, which keeps Cancelled and Overdue
  // intact; in between lies PartiallyPaid, as with 99.99 of 100.00.
  const Case cases[] = {
      {InvoiceStatus::Sent, "100.00", "100", InvoiceStatus::Paid},
      {InvoiceStatus::Sent, "100.00", "100.01", InvoiceStatus::Paid},
      {InvoiceStatus::Overdue, "100.00", "99.99", InvoiceStatus::PartiallyPaid},
      {InvoiceStatus::Sent, "100.00", "0", InvoiceStatus::Sent},
      {InvoiceStatus::Cancelled, "100.00", "0", InvoiceStatus::Cancelled},
      // A total of zero or below is never paid; any money makes it partly paid.
      {InvoiceStatus::Sent, "0", "0", InvoiceStatus::Sent},
      {InvoiceStatus::Sent, "0", "5", InvoiceStatus::PartiallyPaid},
      {InvoiceStatus::Sent, "-20.00", "0", InvoiceStatus::Sent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payment_status(c.current, amount(c.total), amount(c.paid)), c.expected)
        << to_text(c.current) << " " << c.total << " paid " << c.paid;
  }
}

}  // namespace
}  // namespace brevano::invoicing
