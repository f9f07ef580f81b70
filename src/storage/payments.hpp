// The payments received against documents (table `payments`) and their sums.
//
// Whether a document is paid is never stored with a payment: callers sum the
// payments with payments_total and write the resulting status back with
// set_invoice_status, as separate statements. A payment row is never changed
// or deleted here. Every statement filters on company_id; safe on any thread.
// The writes and the sum also run inside a caller's transaction, for a
// booking whose steps must stand or fall together.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/decimal.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

struct Payment {
  std::string id;
  std::string amount;  // the stored text, not parsed
  std::string paid_on;
  std::string method;
  std::optional<std::string> reference;

  friend bool operator==(const Payment&, const Payment&) = default;
};

// Stores one payment under a new random id (32 lower-case hex digits) and
// returns that id. The texts are stored as given. Refused (Storage) when the
// company has no document with that id.
core::Result<std::string> record_payment(Pool& pool, std::string_view company_id,
                                         std::string_view invoice_id, std::string_view amount,
                                         std::string_view paid_on, std::string_view method,
                                         std::optional<std::string_view> reference);
core::Result<std::string> record_payment(Transaction& transaction, std::string_view company_id,
                                         std::string_view invoice_id, std::string_view amount,
                                         std::string_view paid_on, std::string_view method,
                                         std::optional<std::string_view> reference);
// The document's payments, by payment date and then by the time recorded.
core::Result<std::vector<Payment>> list_payments(Pool& pool, std::string_view company_id,
                                                 std::string_view invoice_id);
// The sum of the document's payments (zero when none). An amount is read
// trimmed, in plain or exponent notation (1.5E2 is 150); one that does not
// read counts as zero.
core::Result<core::Decimal> payments_total(Pool& pool, std::string_view company_id,
                                           std::string_view invoice_id);
core::Result<core::Decimal> payments_total(Transaction& transaction, std::string_view company_id,
                                           std::string_view invoice_id);
// The sum per document for every document of the company with at least one
// payment.
core::Result<std::unordered_map<std::string, core::Decimal>> paid_per_invoice(
    Pool& pool, std::string_view company_id);
// The paid sum of a document in such a map, zero when it has none.
const core::Decimal& paid_of(const std::unordered_map<std::string, core::Decimal>& paid,
                             const invoicing::Invoice& document);
// Writes the document's status; a missing document changes nothing.
core::Result<void> set_invoice_status(Pool& pool, std::string_view company_id,
                                      std::string_view invoice_id, invoicing::InvoiceStatus status);
core::Result<void> set_invoice_status(Transaction& transaction, std::string_view company_id,
                                      std::string_view invoice_id, invoicing::InvoiceStatus status);
// Writes the status only while the document still has the status `from`, in
// one statement; false when no row changed (moved on meanwhile, or missing).
core::Result<bool> change_invoice_status(Pool& pool, std::string_view company_id,
                                         std::string_view invoice_id, invoicing::InvoiceStatus from,
                                         invoicing::InvoiceStatus to);

// Reads a payment row (id, amount, paid_on, method, reference).
Payment payment_from_row(Row& row);

}  // namespace brevano::storage
