/*
 * Settles a sale's document and reports where it stands. Both paths load the document afresh and
 * compute its gross total from it, so nothing depends on a copy the caller loaded earlier.
 * Settling fails when the totals cannot be computed, while reporting carries on with a total of 0.
 * An answer is built in steps: the status struct is filled first, then written as JSON members,
 * then wrapped in an object and a response.
 */
#include "api/integration/sale_status.hpp"

#include <utility>

#include "api/invoices/payments.hpp"
#include "core/clock.hpp"
#include "invoicing/invoicing_service.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"
#include "storage/payments.hpp"

namespace brevano::api {

using core::Decimal;
using core::DomainError;

core::Result<Decimal> register_sale_payment(const AppState& state, std::string_view company_id,
                                            std::string_view document_id,
                                            std::string_view reference) {
  // Taken before the document is read, because refresh_payment_status below works from this same
  // copy.
  const auto guard = state.document_locks->lock({company_id, document_id});
  auto document = invoicing::require_document(state.store->invoices(), company_id, document_id);
  if (!document) return core::fail(document.error());
  auto totals = invoicing::invoice_totals(*document);
  if (!totals) return core::fail(totals.error());
  // Nothing to collect, as with a total of 0.00 or -25.00: the total itself is returned as the
  // open amount and no payment is recorded.
  if (totals->gross <= Decimal()) return totals->gross;

  // The amount is the whole gross, not what is still open: earlier payments are not looked at
  // here.
  auto recorded =
      storage::record_payment(*state.pool, company_id, document_id, totals->gross.to_string(),
                              core::today_local().to_string(), "external", reference);
  if (!recorded) return core::fail(recorded.error());
  auto refreshed = refresh_payment_status(state, company_id, *document);
  if (!refreshed) return core::fail(refreshed.error());
  return refreshed->open;
}

core::Result<SaleStatus> sale_status(const AppState& state, std::string_view company_id,
                                     std::string_view document_id, std::string_view external_ref) {
  auto document = invoicing::require_document(state.store->invoices(), company_id, document_id);
  if (!document) return core::fail(document.error());
  // A document whose amounts do not read still has a status to show.
  const auto totals = invoicing::invoice_totals(*document);
  // With unreadable amounts and 50.00 already paid, the total is 0 and the open amount -50.00.
  const Decimal total = totals ? totals->gross : Decimal();
  auto paid = storage::payments_total(*state.pool, company_id, document_id);
  if (!paid) return core::fail(paid.error());
  auto open = invoicing::open_amount(total, *paid);
  if (!open) return core::fail(DomainError::internal("amount out of the decimal range"));

  SaleStatus status;
  status.external_ref = external_ref;
  // The id and the number are moved out of the document, so anything that needs it whole, such as
  // the totals, must come before this point.
  status.id = std::move(document->id);
  status.kind = document->kind;
  status.number = std::move(document->number);
  status.status = document->status;
  status.total = total;
  status.paid = *paid;
  status.open = *open;
  return status;
}

void write_sale_status_members(json::Writer& w, const SaleStatus& status) {
  w.key("external_ref");
  w.string(status.external_ref);
  w.key("id");
  w.string(status.id);
  w.key("kind");
  w.string(invoicing::to_text(status.kind));
  w.key("number");
  if (status.number) {
    w.string(*status.number);
  } else {
    w.null();
  }
  w.key("open");
  w.string(status.open.to_string());
  w.key("paid");
  w.string(status.paid.to_string());
  w.key("status");
  w.string(invoicing::to_text(status.status));
  w.key("total");
  w.string(status.total.to_string());
}

std::string sale_status_json(const SaleStatus& status) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  write_sale_status_members(w, status);
  w.end_object();
  return out;
}

core::Result<http::Response> sale_status_answer(const AppState& state, std::string_view company_id,
                                                std::string_view document_id,
                                                std::string_view external_ref) {
  auto status = sale_status(state, company_id, document_id, external_ref);
  if (!status) return core::fail(status.error());
  return http::Response::json(sale_status_json(*status));
}

}  // namespace brevano::api
