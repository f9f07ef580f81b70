/*
 * Stores payments and derives the paid sums from them, adding the amounts in code as decimals,
 * where SQLite's own SUM over texts would use floating point. The statements that must also run
 * inside a booking are templates over the database handle; the public overloads for a pool and for
 * a transaction only forward to them, so both run the same SQL. A caller with an open transaction
 * passes it to each step, so that the sum it reads includes the payment it has just recorded.
 */
#include "storage/payments.hpp"

#include "core/ids.hpp"
#include "core/text.hpp"

namespace brevano::storage {

using core::Decimal;
using core::DomainError;
using core::fail;
using core::Result;

namespace {

// A stored amount that does not read adds nothing, so one bad row never hides
// the others.
Decimal amount_or_zero(std::string_view text) {
  return Decimal::parse(core::trim_ws(text)).value_or(Decimal());
}

// Adds `amount` to `sum`; a sum beyond the decimal range is an error, never a
// wrong total.
Result<void> add_to(Decimal& sum, std::string_view amount) {
  // `sum` is written only after the checked addition succeeded, so a failed call leaves the
  // previous total in place.
  auto added = sum.checked_add(amount_or_zero(amount));
  if (!added) return fail(DomainError::internal("payment total exceeds the decimal range"));
  sum = *added;
  return {};
}

}  // namespace

// Columns are looked up by name, so a SELECT may list them in any order but has to include all
// five. Only `reference` is read as nullable.
Payment payment_from_row(Row& row) {
  Payment payment;
  payment.id = row.text("id");
  payment.amount = row.text("amount");
  payment.paid_on = row.text("paid_on");
  payment.method = row.text("method");
  payment.reference = row.optional_text("reference");
  return payment;
}

namespace {

// The statements below run alike on the pool and inside a transaction.
template <class Db>
Result<std::string> insert_payment(Db& db, std::string_view company_id, std::string_view invoice_id,
                                   std::string_view amount, std::string_view paid_on,
                                   std::string_view method,
                                   std::optional<std::string_view> reference) {
  // The id is made here and not by the database, so it can be returned without a second read.
  std::string id = core::new_uuid_hex();
  auto inserted = db.execute(
      "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on, method, reference) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      company_id, id, invoice_id, amount, paid_on, method, reference);
  if (!inserted) return fail(inserted.error());
  return id;
}

// Adds the stored texts one by one. The amounts "10.50", "abc" and " 4.50 " give 15: the second
// counts as zero and the third is trimmed first. With no rows the sum stays at its initial zero.
template <class Db>
Result<Decimal> sum_payments(Db& db, std::string_view company_id, std::string_view invoice_id) {
  auto amounts = db.fetch_all(
      "SELECT amount FROM payments WHERE company_id = ?1 AND invoice_id = ?2",
      [](Row& row) { return row.text_at(0); }, company_id, invoice_id);
  if (!amounts) return fail(amounts.error());
  Decimal sum;
  for (const std::string& amount : *amounts) {
    if (auto added = add_to(sum, amount); !added) return fail(added.error());
  }
  return sum;
}

// as_void drops the number of changed rows, so a caller cannot tell from the result whether the
// document existed; change_invoice_status reports that.
template <class Db>
Result<void> write_invoice_status(Db& db, std::string_view company_id, std::string_view invoice_id,
                                  invoicing::InvoiceStatus status) {
  return as_void(db.execute("UPDATE invoices SET status = ?3 WHERE company_id = ?1 AND id = ?2",
                            company_id, invoice_id, invoicing::to_text(status)));
}

}  // namespace

Result<std::string> record_payment(Pool& pool, std::string_view company_id,
                                   std::string_view invoice_id, std::string_view amount,
                                   std::string_view paid_on, std::string_view method,
                                   std::optional<std::string_view> reference) {
  return insert_payment(pool, company_id, invoice_id, amount, paid_on, method, reference);
}

Result<std::string> record_payment(Transaction& transaction, std::string_view company_id,
                                   std::string_view invoice_id, std::string_view amount,
                                   std::string_view paid_on, std::string_view method,
                                   std::optional<std::string_view> reference) {
  return insert_payment(transaction, company_id, invoice_id, amount, paid_on, method, reference);
}

Result<std::vector<Payment>> list_payments(Pool& pool, std::string_view company_id,
                                           std::string_view invoice_id) {
  // paid_on is ordered as stored, which is date order as long as the texts are written year first
  // at a fixed width.
  return pool.fetch_all(
      "SELECT id, amount, paid_on, method, reference FROM payments WHERE company_id = ?1 AND "
      "invoice_id = ?2 ORDER BY paid_on, created_at",
      payment_from_row, company_id, invoice_id);
}

Result<Decimal> payments_total(Pool& pool, std::string_view company_id,
                               std::string_view invoice_id) {
  return sum_payments(pool, company_id, invoice_id);
}

Result<Decimal> payments_total(Transaction& transaction, std::string_view company_id,
                               std::string_view invoice_id) {
  return sum_payments(transaction, company_id, invoice_id);
}

Result<std::unordered_map<std::string, Decimal>> paid_per_invoice(Pool& pool,
                                                                  std::string_view company_id) {
  // Summed as the rows come, so that a company's payments are never held
  // as texts first.
  std::unordered_map<std::string, Decimal> sums;
  // The row callback has no way to hand back an error. The first overflow is kept here, the rows
  // after it are passed over, and the error is returned once the read has ended.
  std::optional<DomainError> failed;
  auto read = pool.for_each(
      "SELECT invoice_id, amount FROM payments WHERE company_id = ?1",
      [&](Row& row) {
        if (failed) return;
        // The first row of a document creates its entry at zero, so documents without payments
        // have none; paid_of supplies their zero.
        Decimal& sum = sums[row.text_at(0)];
        if (auto added = add_to(sum, row.text_view_at(1)); !added) failed = added.error();
      },
      company_id);
  // After either error the map may hold partial sums, so it is not handed out.
  if (!read) return fail(read.error());
  if (failed) return fail(*failed);
  return sums;
}

Result<void> set_invoice_status(Pool& pool, std::string_view company_id,
                                std::string_view invoice_id, invoicing::InvoiceStatus status) {
  return write_invoice_status(pool, company_id, invoice_id, status);
}

Result<void> set_invoice_status(Transaction& transaction, std::string_view company_id,
                                std::string_view invoice_id, invoicing::InvoiceStatus status) {
  return write_invoice_status(transaction, company_id, invoice_id, status);
}

Result<bool> change_invoice_status(Pool& pool, std::string_view company_id,
                                   std::string_view invoice_id, invoicing::InvoiceStatus from,
                                   invoicing::InvoiceStatus to) {
  // Testing the old status in the WHERE clause makes check and write one step: when two callers
  // both move a document from the same status to another one, only the first changes a row and
  // gets true.
  auto changed = pool.execute(
      "UPDATE invoices SET status = ?4 WHERE company_id = ?1 AND id = ?2 AND status = ?3",
      company_id, invoice_id, invoicing::to_text(from), invoicing::to_text(to));
  if (!changed) return core::fail(changed.error());
  return *changed > 0;
}

// Returns a reference into `paid` when the document is found, valid only as long as the map keeps
// that entry, so do not pass a temporary map. The zero is static because a reference to a local
// would dangle.
const core::Decimal& paid_of(const std::unordered_map<std::string, core::Decimal>& paid,
                             const invoicing::Invoice& document) {
  static const core::Decimal kZero;
  const auto found = paid.find(document.id);
  return found == paid.end() ? kZero : found->second;
}

}  // namespace brevano::storage
