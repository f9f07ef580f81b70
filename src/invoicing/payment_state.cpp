/*
 * Derives payability, open amount and payment status from the values passed in.
 */
#include "invoicing/payment_state.hpp"

namespace brevano::invoicing {

using core::Decimal;

bool is_payable(const Invoice& document) {
  return document.kind == DocKind::Invoice && document.number.has_value();
}

std::optional<Decimal> open_amount(const Decimal& gross, const Decimal& paid) {
  return gross.checked_sub(paid);
}

InvoiceStatus payment_status(InvoiceStatus current, const Decimal& total, const Decimal& paid) {
  // Without the test for a total above zero, an unpaid document of total 0 would become Paid, as 0
  // >= 0.
  if (total > Decimal() && paid >= total) return InvoiceStatus::Paid;
  if (paid > Decimal()) return InvoiceStatus::PartiallyPaid;
  return current;
}

}  // namespace brevano::invoicing
