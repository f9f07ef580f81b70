// Booking a bank entry on a document, and ignoring an entry.
//
// Confirming runs its checks first (the entry, that it is not booked, that
// it is a credit, the document and its number), then claims the entry with
// one conditional update and only then records the payment: of any number
// of confirmations of one entry, at once or one after another, exactly one
// books a payment, and the others are answered "already booked". The entry
// is put back only when the payment itself cannot be stored; once the
// payment row exists the entry stays booked, also when the status refresh
// after it fails (that failure is still answered).
//
// Ignoring refuses a booked entry ("already booked") and leaves it as it
// is, in one conditional update that a confirmation's claim cannot slip
// into: an entry whose payment is booked is never unbooked, so never booked
// twice. An entry that an earlier version ignored after booking it carries
// no mark of that and can be booked again.
#include <optional>
#include <string>

#include "api/invoices/finalize.hpp"
#include "api/invoices/payments.hpp"
#include "api/payments/bank_handlers.hpp"
#include "core/money_bound.hpp"
#include "core/text.hpp"
#include "json/writer.hpp"
#include "storage/bank.hpp"
#include "storage/payments.hpp"

namespace brevano::api::bank {

namespace {

using core::Decimal;
using core::DomainError;

DomainError already_booked() {
  return DomainError::validation("error.bankimport.already_booked");
}

}  // namespace

core::Result<http::Response> confirm_entry(const AppState& state,
                                           const Input<NoQuery, ConfirmBody>& in) {
  const auto company = company_or_default(in.body.company_id);
  const auto id = path_id(in);
  auto found = storage::get_bank_entry(*state.pool, company, id);
  if (!found) return core::fail(found.error());
  if (!*found) return core::fail(DomainError::not_found("BankEntry", id));
  const auto& entry = **found;
  if (entry.status == "booked") return core::fail(already_booked());
  // An amount that does not read, or (stored before the money bound) one
  // that reaches the bound, counts as none.
  const auto parsed = Decimal::parse(entry.amount);
  const Decimal amount = parsed && core::within_money_bound(*parsed) ? *parsed : Decimal();
  if (amount <= Decimal())
    return core::fail(DomainError::validation("error.bankimport.not_credit"));

  // From the document's read to its status write, as every payment does:
  // the refresh then weighs the document as it was before this payment.
  const auto guard = state.document_locks->lock({company, in.body.invoice_id});
  auto document = require_finalized(state, company, in.body.invoice_id);
  if (!document) return core::fail(document.error());

  auto claimed = storage::claim_bank_entry(*state.pool, company, id, document->id);
  if (!claimed) return core::fail(claimed.error());
  if (!*claimed) return core::fail(already_booked());

  std::string_view reference = "bankimport";
  if (entry.structured_ref && !core::is_blank(*entry.structured_ref)) {
    reference = *entry.structured_ref;
  }
  auto payment = storage::record_payment(*state.pool, company, document->id, amount.to_string(),
                                         entry.booked_on, "bank", reference);
  if (!payment) {
    std::optional<std::string_view> previous_invoice;
    if (entry.matched_invoice_id) previous_invoice = *entry.matched_invoice_id;
    // Best effort: the payment's failure is the answer either way.
    (void)storage::release_bank_entry(*state.pool, company, id, document->id, entry.status,
                                      previous_invoice);
    return core::fail(payment.error());
  }
  auto amounts = refresh_payment_status(state, company, *document);
  if (!amounts) return core::fail(amounts.error());

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("invoice_id");
  w.string(document->id);
  w.key("invoice_status");
  w.string(amounts->open > Decimal() ? "partially_paid" : "paid");
  w.key("open");
  w.string(amounts->open.to_string());
  w.key("paid");
  w.string(amounts->paid.to_string());
  w.key("status");
  w.string("booked");
  w.end_object();
  return http::Response::json(std::move(out));
}

core::Result<http::Response> ignore_entry(const AppState& state,
                                          const Input<NoQuery, CompanyBody>& in) {
  const auto company = company_or_default(in.body.company_id);
  auto ignored = storage::ignore_bank_entry(*state.pool, company, path_id(in));
  if (!ignored) return core::fail(ignored.error());
  // A booked entry stays booked: once ignored it could be booked again,
  // paying one receipt twice.
  if (*ignored == storage::IgnoreOutcome::Booked) return core::fail(already_booked());
  // An id no entry has is answered like any other.
  return status_answer("ignored");
}

}  // namespace brevano::api::bank
