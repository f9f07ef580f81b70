/*
 * Serves the routes that create, read, change and finalise documents. Each handler resolves the
 * company first, lets the invoicing functions decide, and writes JSON only after the reads and
 * writes that can fail have succeeded. Update and remove take the document's lock themselves,
 * whereas finalize leaves that to finalize_invoice. Errors travel back as the Result they arrived
 * in, apart from the few raised here.
 */
#include "api/invoices/invoices.hpp"

#include <optional>
#include <string>
#include <utility>

#include "api/common.hpp"
#include "api/invoices/bodies.hpp"
#include "api/invoices/doc_kinds.hpp"
#include "api/invoices/finalize.hpp"
#include "api/invoices/list.hpp"
#include "api/invoices/payments.hpp"
#include "invoicing/invoice_json.hpp"
#include "invoicing/invoicing_service.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"
#include "invoicing/totals_json.hpp"
#include "invoicing/validation.hpp"
#include "json/writer.hpp"
#include "storage/audit.hpp"
#include "storage/ledger_bookings.hpp"
#include "storage/payments.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Request;
using http::Response;
using invoicing::Invoice;
using invoicing::InvoiceStatus;

// The two filters work together: kind=quote with status=sent asks for sent quotes only, and
// leaving both out asks for everything the company has.
core::Result<Response> list(const AppState& state, const Input<InvoiceListQuery>& in) {
  const auto& query = in.query;
  const auto company = company_or_default(query.company_id);
  auto& repository = state.store->invoices();
  auto documents = invoicing::list_documents(repository, company, parse_kind_filter(query.kind),
                                             parse_status_filter(query.status));
  if (!documents) return core::fail(documents.error());
  // The array is appended straight behind this prefix, so an empty result reads {"items":[]}.
  std::string out = "{\"items\":";
  append_invoice_list(out, *documents);
  out += '}';
  return Response::json(std::move(out));
}

core::Result<Response> create(const AppState& state, const Input<CompanyQuery, Invoice>& in) {
  const auto company = company_of(in);
  Invoice draft = in.body;
  // The company resolved from the request replaces whatever the body carries, so a body cannot
  // place a document under another company.
  draft.company_id = company;
  // Checked before anything is stored. The same switch feeds the doc_kinds answer, so what a
  // client is offered and what is accepted here agree.
  if (!doc_kind_enabled(state, company, draft.kind)) {
    return core::fail(DomainError::validation("error.invoice.kind_disabled"));
  }
  auto& repository = state.store->invoices();
  auto id = invoicing::create_document(repository, draft);
  if (!id) return core::fail(id.error());
  return id_status_answer(*id, "created");
}

// Works on the body alone and leaves the state unused: nothing is looked up or stored, and no
// company is needed.
core::Result<Response> preview(const AppState&, const Input<NoQuery, PreviewBody>& in) {
  const auto& body = in.body;
  // Tried out before it is saved, so held to the money bound as a save is.
  auto totals = invoicing::bounded_document_totals(body.lines, body.prices_include_vat,
                                                   body.discount_pct, body.oss_country);
  if (!totals) return core::fail(totals.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("totals");
  json::write(w, *totals);
  w.end_object();
  return Response::json(std::move(out));
}

// Gathers the document, its ledger booking and its payments in separate reads, without taking the
// document's lock. All reads finish before the writer starts, so a failure gives an error instead
// of half an object.
core::Result<Response> detail(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  const auto id = path_id(in);
  auto& repository = state.store->invoices();
  auto loaded = invoicing::require_document(repository, company, id);
  if (!loaded) return core::fail(loaded.error());
  const Invoice& document = *loaded;

  auto booking = storage::get_ledger_booking(*state.pool, company, id);
  if (!booking) return core::fail(booking.error());
  auto paid = storage::payments_total(*state.pool, company, id);
  if (!paid) return core::fail(paid.error());
  // Amounts that do not compute show no totals and count as zero here.
  const auto totals = invoicing::invoice_totals(document);
  const core::Decimal gross = totals ? totals->gross : core::Decimal();
  const auto open = invoicing::open_amount(gross, *paid);
  // Reached when the open amount does not fit the decimal type. That is an internal error, as the
  // caller sent no amount that could be corrected.
  if (!open) return core::fail(DomainError::internal("open amount out of range"));
  auto payments = storage::list_payments(*state.pool, company, id);
  if (!payments) return core::fail(payments.error());

  std::string out;
  json::Writer w(out);
  w.begin_object();
  write_invoice_with_totals_members(w, document);
  // Without a booking the "ledger" key is left out altogether, not written as null, so a client
  // has to test for its presence.
  if (*booking) {
    w.key("ledger");
    w.begin_object();
    w.key("booking_ref");
    w.string((*booking)->booking_ref);
    w.key("document_number");
    w.string((*booking)->document_number);
    w.end_object();
  }
  w.key("open");
  w.string(open->to_string());
  w.key("paid");
  w.string(paid->to_string());
  w.key("payments");
  write_payment_rows_json(w, *payments);
  w.end_object();
  return Response::json(std::move(out));
}

// Replaces a whole draft with the body. The checks run in a fixed order: a missing document is
// reported first, then one that is no longer a draft, then an invalid body. A faulty body for a
// finalised document therefore gets the draft error.
core::Result<Response> update(const AppState& state, const Input<CompanyQuery, Invoice>& in) {
  const auto company = company_of(in);
  const auto id = path_id(in);
  Invoice changed = in.body;
  // The path and the resolved company decide which document is written; an id or company in the
  // body is overwritten.
  changed.company_id = company;
  changed.id = id;
  auto& repository = state.store->invoices();

  // From the draft check to the write: a finalisation in between would
  // otherwise be overwritten, its number and status lost.
  const auto guard = state.document_locks->lock({company, id});
  auto stored = invoicing::require_document(repository, company, id);
  if (!stored) return core::fail(stored.error());
  if (auto draft = invoicing::require_draft(*stored); !draft) return core::fail(draft.error());
  if (auto valid = invoicing::validate_invoice(changed); !valid) return core::fail(valid.error());
  // Status and number never come from the body. A body with status "paid" and number 42 is stored
  // as a draft with the number already on record, so finalising stays the way to obtain one.
  changed.status = InvoiceStatus::Draft;
  changed.number = stored->number;
  if (auto written = repository.update(changed); !written) return core::fail(written.error());
  return id_status_answer(id, "updated");
}

core::Result<Response> remove(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  const auto id = path_id(in);
  auto& repository = state.store->invoices();
  // Held from the draft check to the delete. Without it a finalisation could slip in between, and
  // a document that had just received its legal number would be deleted.
  const auto guard = state.document_locks->lock({company, id});
  auto stored = invoicing::require_document(repository, company, id);
  if (!stored) return core::fail(stored.error());
  if (auto draft = invoicing::require_draft(*stored); !draft) return core::fail(draft.error());
  if (auto removed = repository.remove(company, id); !removed) return core::fail(removed.error());
  return id_status_answer(id, "deleted");
}

// Takes no lock here: finalize_invoice takes it, and taking it twice on one thread deadlocks. For
// a document that already has a number the answer carries that number, and an audit row is written
// for that call too.
core::Result<Response> finalize(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  const auto id = path_id(in);
  auto number = finalize_invoice(state, company, id);
  if (!number) return core::fail(number.error());
  // The audit row is a record, not a condition: a failed insert changes
  // nothing in the answer.
  (void)storage::write_audit(*state.pool, company, std::nullopt, "finalize", "invoice", id,
                             *number);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("id");
  w.string(id);
  w.key("number");
  w.string(*number);
  w.key("status");
  // The word for the outcome of this request. The status stored on the document is `sent`, so
  // clients should not compare the two.
  w.string("finalized");
  w.end_object();
  return Response::json(std::move(out));
}

// Reports only orders and quotes, the two kinds this answer has switches for.
core::Result<Response> doc_kinds(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("orders");
  w.boolean(doc_kind_enabled(state, company, invoicing::DocKind::Order));
  w.key("quotes");
  w.boolean(doc_kind_enabled(state, company, invoicing::DocKind::Quote));
  w.end_object();
  return Response::json(std::move(out));
}

}  // namespace

// Detail, update and remove share one path and differ only in the HTTP method.
http::Router invoices_router(StateHandle state) {
  http::Router router;
  // Every document with its lines: grows with the company's history.
  router.get("/api/v1/invoices", endpoint(state, list, {.memory_heavy = true}));
  router.post("/api/v1/invoices", endpoint(state, create));
  router.post("/api/v1/invoices/preview", endpoint(state, preview));
  router.get("/api/v1/invoices/:id", endpoint(state, detail));
  router.put("/api/v1/invoices/:id", endpoint(state, update));
  router.del("/api/v1/invoices/:id", endpoint(state, remove));
  router.post("/api/v1/invoices/:id/finalize", endpoint(state, finalize));
  router.get("/api/v1/doc-kinds", endpoint(state, doc_kinds));
  return router;
}

}  // namespace brevano::api
