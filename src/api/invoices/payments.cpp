/*
 * Books payments on finalised documents and keeps the stored status in step with them. Both
 * handlers hold the document's lock from the first read until the answer is built. After any
 * booking they call refresh_payment_status, which sums the stored payments again, writes the
 * resulting status and announces a document that has just become paid. The remaining functions
 * read payments or write them as JSON.
 */
#include "api/invoices/payments.hpp"

#include <optional>
#include <string>
#include <utility>

#include "api/common.hpp"
#include "api/invoices/bodies.hpp"
#include "api/invoices/events.hpp"
#include "api/invoices/finalize.hpp"
#include "core/clock.hpp"
#include "core/money_bound.hpp"
#include "core/text.hpp"
#include "invoicing/decimal_input.hpp"
#include "invoicing/invoicing_service.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"
#include "storage/audit.hpp"

namespace brevano::api {

namespace {

using core::Decimal;
using core::DomainError;
using http::Response;
using invoicing::Invoice;
using invoicing::InvoiceStatus;

// Wraps the invoicing function of the same name and turns an empty result into an internal error,
// so callers can pass it on like any other failure.
core::Result<Decimal> open_amount(const Decimal& total, const Decimal& paid) {
  auto open = invoicing::open_amount(total, paid);
  if (!open) return core::fail(DomainError::internal("amount out of the decimal range"));
  return *open;
}

// The document's gross total; the totals' own Validation error when its
// amounts do not read.
core::Result<Decimal> gross_total(const Invoice& document) {
  auto totals = invoicing::invoice_totals(document);
  if (!totals) return core::fail(totals.error());
  return totals->gross;
}

// {"open":"…","paid":"…","status":"<word>"}.
Response amounts_answer(const PaymentState& amounts, std::string_view status) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("open");
  w.string(amounts.open.to_string());
  w.key("paid");
  w.string(amounts.paid.to_string());
  w.key("status");
  w.string(status);
  w.end_object();
  return Response::json(std::move(out));
}

// Books one payment of the amount given. The steps go from checks to writes: the document must be
// final, the amount valid and the total computable before the row is stored, and the status
// follows from the new sum.
core::Result<Response> record(const AppState& state, const Input<CompanyQuery, PaymentBody>& in) {
  const auto& body = in.body;
  const auto& query = in.query;
  // The query's key wins whenever it is present, even blank.
  const auto company = company_or_default(query.company_id ? query.company_id : body.company_id);
  const auto id = path_id(in);

  // Stays held through the status refresh, so two payments on one document cannot each work out a
  // status from a sum that misses the other.
  const auto guard = state.document_locks->lock({company, id});
  auto document = require_finalized(state, company, id);
  if (!document) return core::fail(document.error());

  auto amount = invoicing::parse_money_field(body.amount, "error.payment.invalid_amount");
  if (!amount) return core::fail(amount.error());
  // Text that parses may still be zero or negative. Both "0" and "-5" get the same key as text
  // that is no amount.
  if (*amount <= Decimal()) {
    return core::fail(DomainError::validation("error.payment.invalid_amount"));
  }
  // A payment the status refresh could not weigh would be stored and then
  // refused; refuse it before anything is written.
  if (auto total = gross_total(*document); !total) return core::fail(total.error());

  // A date of only blanks counts as absent, and the payment is then dated today in local time.
  const bool dated = body.paid_on && !core::trim_ws(*body.paid_on).empty();
  const std::string paid_on = dated ? *body.paid_on : core::today_local().to_string();
  // One text, made from the parsed amount, serves both the payment row and the audit row, so the
  // two show the same figure.
  const std::string amount_text = amount->to_string();
  // A view into the request body, which outlives the call below. No reference stays distinct from
  // an empty one.
  std::optional<std::string_view> reference;
  if (body.reference) reference = *body.reference;
  auto stored = storage::record_payment(*state.pool, company, id, amount_text, paid_on,
                                        body.method.value_or("manual"), reference);
  if (!stored) return core::fail(stored.error());

  auto amounts = refresh_payment_status(state, company, *document);
  if (!amounts) return core::fail(amounts.error());
  // The audit row is a record, not a condition of the booking.
  (void)storage::write_audit(*state.pool, company, std::nullopt, "payment", "invoice", id,
                             amount_text);
  // "recorded" describes this request, not the document's status, which may be partly or fully
  // paid by now.
  return amounts_answer(*amounts, "recorded");
}

// Books whatever is still outstanding as one payment. With a total of 121 and 21 already paid it
// books 100; a repeated call finds 0 outstanding and books nothing.
core::Result<Response> mark_paid(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  const auto id = path_id(in);

  // From the sum to the booking: a second call waits and finds nothing
  // outstanding.
  const auto guard = state.document_locks->lock({company, id});
  auto document = require_finalized(state, company, id);
  if (!document) return core::fail(document.error());
  auto total = gross_total(*document);
  if (!total) return core::fail(total.error());
  auto paid = storage::payments_total(*state.pool, company, id);
  if (!paid) return core::fail(paid.error());
  auto outstanding = open_amount(*total, *paid);
  if (!outstanding) return core::fail(outstanding.error());

  // Skipped when nothing is owed, so no payment of zero or less is stored.
  if (*outstanding > Decimal()) {
    // Only a document stored before the money bound can owe this much.
    if (!core::within_money_bound(*outstanding)) {
      return core::fail(DomainError::validation("error.payment.invalid_amount"));
    }
    auto stored =
        storage::record_payment(*state.pool, company, id, outstanding->to_string(),
                                core::today_local().to_string(), "manual", "volledig voldaan");
    if (!stored) return core::fail(stored.error());
  }
  // Runs even when nothing was booked, so a document whose payments already cover it still gets
  // its status brought up to date.
  auto amounts = refresh_payment_status(state, company, *document);
  if (!amounts) return core::fail(amounts.error());
  return amounts_answer(*amounts, "paid");
}

}  // namespace

// Announces only the step into paid: from sent to paid gives an event, while from paid to paid or
// from sent to partially paid gives none. An extra payment on a paid document thus stays silent.
void announce_if_newly_paid(const AppState& state, std::string_view company_id,
                            std::string_view document_id, InvoiceStatus before,
                            InvoiceStatus after) {
  if (after != InvoiceStatus::Paid || before == InvoiceStatus::Paid) return;
  // The event shows the document as stored; when it cannot be read again
  // the booking has still succeeded, only the event is skipped.
  auto& repository = state.store->invoices();
  // Reads without taking the document's lock, because record and mark_paid still hold it here and
  // a second lock on the same thread would deadlock.
  auto reloaded = invoicing::load_document(repository, company_id, document_id);
  if (reloaded && *reloaded) announce_document_event(state, company_id, "invoice.paid", **reloaded);
}

// Expects the document as read before the booking, since its status serves as the old one. The
// handlers here call it under the lock; otherwise the sum could be out of date when the status is
// written.
core::Result<PaymentState> refresh_payment_status(const AppState& state,
                                                  std::string_view company_id,
                                                  const Invoice& document) {
  auto total = gross_total(document);
  if (!total) return core::fail(total.error());
  // Summed from storage instead of adding the new amount to an earlier figure, so the payment just
  // stored is included.
  auto paid = storage::payments_total(*state.pool, company_id, document.id);
  if (!paid) return core::fail(paid.error());

  const InvoiceStatus status = invoicing::payment_status(document.status, *total, *paid);
  if (auto written = storage::set_invoice_status(*state.pool, company_id, document.id, status);
      !written) {
    return core::fail(written.error());
  }
  // Comes after the status is written, so the document read back for the event already shows it as
  // paid.
  announce_if_newly_paid(state, company_id, document.id, document.status, status);

  auto open = open_amount(*total, *paid);
  if (!open) return core::fail(open.error());
  return PaymentState{*paid, *open};
}

core::Result<std::vector<storage::Payment>> collect_payments(const AppState& state,
                                                             std::string_view company_id,
                                                             std::string_view invoice_id) {
  return storage::list_payments(*state.pool, company_id, invoice_id);
}

// Writes a complete array into the caller's writer, so the detail answer can place it under its
// own key. No payments gives [].
void write_payment_rows_json(json::Writer& w, const std::vector<storage::Payment>& payments) {
  w.begin_array();
  for (const auto& payment : payments) {
    w.begin_object();
    w.key("amount");
    w.string(payment.amount);
    w.key("id");
    w.string(payment.id);
    w.key("method");
    w.string(payment.method);
    w.key("paid_on");
    w.string(payment.paid_on);
    w.key("reference");
    // The key is present in every row, with null for a payment without a reference.
    if (payment.reference) {
      w.string(*payment.reference);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
}

// The same array as a text of its own, for callers that have no writer open.
std::string payment_rows_json(const std::vector<storage::Payment>& payments) {
  std::string out;
  json::Writer w(out);
  write_payment_rows_json(w, payments);
  return out;
}

http::Router invoice_payments_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/invoices/:id/payments", endpoint(state, record));
  router.post("/api/v1/invoices/:id/mark-paid", endpoint(state, mark_paid));
  return router;
}

}  // namespace brevano::api
