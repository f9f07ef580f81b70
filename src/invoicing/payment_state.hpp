// What payments mean for a document: whether it asks for payment at all,
// the amount still open and the status they give it. Every view, report,
// payment step and reminder asks these rules, so they answer alike. Paid
// amounts are never stored as a running figure: callers sum the stored
// payments and pass the sum in.
//
// Pure functions of plain values; thread-safe.
#pragma once

#include <optional>

#include "core/decimal.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::invoicing {

// True for a finalised invoice: the only document a customer is asked to
// pay, through a payment link or a direct debit. A quote, an order, a credit
// note (money owed to the customer) and an invoice without a number are
// not; the status is not looked at.
bool is_payable(const Invoice& document);

// The gross total minus the sum paid, exact and not clamped: zero when paid
// in full, negative when overpaid. No value when the difference leaves the
// decimal range; each caller answers that with its own error.
std::optional<core::Decimal> open_amount(const core::Decimal& gross, const core::Decimal& paid);

// The status that payments of `paid` give a document of gross `total` now
// in `current`: Paid when the total is above zero and the payments reach
// it, else PartiallyPaid when anything is paid, else `current`.
InvoiceStatus payment_status(InvoiceStatus current, const core::Decimal& total,
                             const core::Decimal& paid);

}  // namespace brevano::invoicing
