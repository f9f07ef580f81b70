// The four public routes of a share token: view, PDF, acceptance, payment.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/common.hpp"
#include "api/output/downloads.hpp"
#include "api/peers.hpp"
#include "api/public_doc/public_doc.hpp"
#include "core/text.hpp"
#include "documents/render.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"
#include "payments/payment_link.hpp"
#include "relations/relation_service.hpp"
#include "storage/companies.hpp"
#include "storage/payments.hpp"
#include "storage/settings.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;
using invoicing::DocKind;
using invoicing::InvoiceStatus;

std::string_view token_of(const Input<>& in) {
  return in.param("token");
}

// Like the other three handlers, it starts by resolving the token to a company id and a document.
// A token that does not resolve ends the request there, before anything is rendered, changed or
// asked of a provider.
core::Result<Response> view(const AppState& state, const Input<>& in) {
  auto shared = resolve_share_token(state, token_of(in));
  if (!shared) return core::fail(shared.error());
  auto body = public_document_json(state, shared->first, shared->second);
  if (!body) return core::fail(body.error());
  return Response::json(std::move(*body));
}

core::Result<Response> pdf(const AppState& state, const Input<>& in) {
  auto shared = resolve_share_token(state, token_of(in));
  if (!shared) return core::fail(shared.error());
  const auto& [company, document] = *shared;
  auto bytes = documents::render_invoice_document(*state.pool, *state.secret_key, *state.logos,
                                                  company, document);
  if (!bytes) return core::fail(bytes.error());
  // The number as stored: one with a control character cannot be sent.
  const std::string name = document.number.value_or("document") + ".pdf";
  // "inline" lets a browser show the PDF instead of saving it. Number "2024-001" gives
  // "2024-001.pdf"; a document without a number gives "document.pdf".
  return file_answer(std::move(*bytes), "application/pdf", "inline; filename=\"" + name + "\"");
}

core::Result<Response> accept(const AppState& state, const Input<>& in) {
  auto shared = resolve_share_token(state, token_of(in));
  if (!shared) return core::fail(shared.error());
  const auto& [company, document] = *shared;
  // The kind is tested before the status, so a sent invoice is told that it is not a quote, not
  // that it cannot be accepted now.
  if (document.kind != DocKind::Quote) {
    return core::fail(DomainError::validation("error.share.not_a_quote"));
  }
  // This judges the document as read a moment ago; the update below repeats the condition on the
  // stored row.
  if (document.status != InvoiceStatus::Sent) {
    return core::fail(DomainError::validation("error.share.not_acceptable"));
  }
  // Only while still "sent": a change made since the read stays.
  auto changed = storage::change_invoice_status(*state.pool, company, document.id,
                                                InvoiceStatus::Sent, InvoiceStatus::Accepted);
  if (!changed) return core::fail(changed.error());
  // False means that the stored status was no longer "sent". Of two acceptances arriving together
  // both can pass the check above, but one changes the row and the other gets this error.
  if (!*changed) return core::fail(DomainError::validation("error.share.not_acceptable"));
  return status_answer("accepted");
}

// The customer gets the address alone; the provider's reference, which the signed-in route also
// answers, is left out.
core::Result<Response> pay(const AppState& state, const Input<>& in) {
  auto shared = resolve_share_token(state, token_of(in));
  if (!shared) return core::fail(shared.error());
  auto link =
      payments::create_payment_link(*state.pool, *state.secret_key, shared->first, shared->second);
  if (!link) return core::fail(link.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("url");
  w.string(link->url);
  w.end_object();
  return Response::json(std::move(out));
}

// What the customer's view shows besides the document itself, as read.
struct PublicReads {
  // Empty, not absent, when no name is found, so the answer's `name` stays a string.
  std::string company_name;
  // Absent when the document's relation was not found.
  std::optional<std::string> customer;
  core::Decimal paid;
  // Without a provider can_pay is false, however much is open.
  bool provider_on = false;
  // The supplier block's settings under their answer keys; blank is absent.
  std::vector<std::pair<std::string_view, std::optional<std::string>>> company;
};

// What the view computes from the document and the reads.
struct PublicFigures {
  invoicing::Totals totals;
  core::Decimal discount;
  core::Decimal open;
  // One per line: "0" for a text line.
  std::vector<std::string> line_nets;
  // Needs a payable document, an amount above zero still open and a provider. An invoice paid in
  // full has 0 open and so gives false.
  bool can_pay = false;
  bool can_accept = false;
};

// Does all the reading for the view, so public_figures and write_public_view need no application
// state and work from the same values. The first read that reports an error ends it.
core::Result<PublicReads> read_public_view(const AppState& state, std::string_view company_id,
                                           const invoicing::Invoice& document) {
  PublicReads reads;
  auto company_name = storage::company_name(*state.pool, company_id);
  if (!company_name) return core::fail(company_name.error());
  reads.company_name = company_name->value_or("");
  auto& relations = state.store->relations();
  auto relation = relations::load_relation(relations, company_id, document.relation_id);
  if (!relation) return core::fail(relation.error());
  // A relation that is not there is no error here, unlike a look-up that failed: the document can
  // be shown without its customer's name.
  if (*relation) reads.customer = std::move((*relation)->name);
  auto paid = storage::payments_total(*state.pool, company_id, document.id);
  if (!paid) return core::fail(paid.error());
  reads.paid = *paid;
  reads.provider_on = payments::payment_provider_on(*state.pool, company_id).has_value();
  // Each pair is an answer key and the setting it is read from: "vat" comes from "company_vat".
  // The keys are string literals, which live as long as the program; that is why PublicReads may
  // hold them as views after this array is gone. A key built at run time would dangle.
  const std::pair<std::string_view, std::string_view> settings[] = {
      {"address", "company_address"}, {"postcode_city", "company_postcode_city"},
      {"email", "company_email"},     {"iban", "company_iban"},
      {"vat", "company_vat"},         {"accent", "pdf_accent_color"},
  };
  for (const auto& [key, setting] : settings) {
    auto value = storage::stored_setting(*state.pool, company_id, setting);
    // The condition is evaluated before the chosen branch, so the value is still whole when tested
    // and is moved only if it is not blank. A setting of spaces alone becomes absent.
    reads.company.emplace_back(
        key, core::is_blank(value) ? std::nullopt : std::optional(std::move(value)));
  }
  return reads;
}

// Computes without reading or changing anything. The totals come first because the open amount
// needs their gross, and can_pay in turn needs the open amount.
core::Result<PublicFigures> public_figures(const invoicing::Invoice& document,
                                           const PublicReads& reads) {
  PublicFigures figures;
  auto totals = invoicing::invoice_totals(document);
  if (!totals) return core::fail(totals.error());
  figures.totals = std::move(*totals);
  auto discount = invoicing::discount_amount(document);
  if (!discount) return core::fail(discount.error());
  figures.discount = *discount;
  // Empty when the result does not fit a decimal; the whole view then fails rather than show a
  // wrong amount.
  const auto open = invoicing::open_amount(figures.totals.gross, reads.paid);
  if (!open) return core::fail(DomainError::internal("open amount out of range"));
  figures.open = *open;
  for (const auto& line : document.lines) {
    // A text line has no amount but must still add its entry, because write_public_view finds each
    // net by the line's index. Lines of item, text, item give three nets, with "0" in the middle.
    if (line.line_type == invoicing::LineType::Text) {
      figures.line_nets.emplace_back("0");
      continue;
    }
    auto amounts =
        invoicing::line_totals_for_country(line, document.prices_include_vat, document.oss_country);
    if (!amounts) return core::fail(amounts.error());
    figures.line_nets.push_back(amounts->net.to_string());
  }
  // The rule the pay route applies: only a numbered invoice is paid online.
  figures.can_pay =
      invoicing::is_payable(document) && figures.open > core::Decimal() && reads.provider_on;
  // The same two conditions that `accept` tests before its update; change them together, or the
  // view offers an acceptance that the route refuses.
  figures.can_accept = document.kind == DocKind::Quote && document.status == InvoiceStatus::Sent;
  return figures;
}

// Cannot fail: whatever could go wrong was settled by the two steps before it. Amounts are written
// as strings, so their decimal digits reach the reader as computed, without passing through binary
// floating point.
std::string write_public_view(const invoicing::Invoice& document, const PublicReads& reads,
                              const PublicFigures& figures) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("can_accept");
  w.boolean(figures.can_accept);
  w.key("can_pay");
  w.boolean(figures.can_pay);
  w.key("company");
  w.begin_object();
  w.key("name");
  w.string(reads.company_name);
  // The settings follow in the order in which they were read. A blank one still gets its key, so
  // the block has the same keys for every company.
  for (const auto& [key, value] : reads.company) {
    w.key(key);
    optional_string(w, value);
  }
  w.end_object();
  w.key("customer");
  optional_string(w, reads.customer);
  w.key("discount");
  w.string(figures.discount.to_string());
  w.key("discount_pct");
  optional_string(w, document.discount_pct);
  w.key("due_date");
  optional_string(w,
                  document.due_date ? std::optional(document.due_date->to_string()) : std::nullopt);
  w.key("gross");
  w.string(figures.totals.gross.to_string());
  w.key("issue_date");
  w.string(document.issue_date.to_string());
  w.key("kind");
  w.string(invoicing::to_text(document.kind));
  w.key("lines");
  w.begin_array();
  // Runs by index because line_nets lies alongside the lines. The figures must come from this same
  // document, or `i` could pass the end of line_nets.
  for (std::size_t i = 0; i < document.lines.size(); ++i) {
    const auto& line = document.lines[i];
    w.begin_object();
    w.key("description");
    w.string(line.description);
    w.key("is_text");
    w.boolean(line.line_type == invoicing::LineType::Text);
    w.key("net");
    w.string(figures.line_nets[i]);
    w.key("quantity");
    w.string(line.quantity);
    w.key("unit_price");
    w.string(line.unit_price);
    w.key("vat");
    w.string(invoicing::to_text(line.vat));
    w.end_object();
  }
  w.end_array();
  w.key("net");
  w.string(figures.totals.net.to_string());
  w.key("number");
  optional_string(w, document.number);
  w.key("open");
  w.string(figures.open.to_string());
  w.key("paid");
  w.string(reads.paid.to_string());
  w.key("reference");
  optional_string(w, document.reference);
  w.key("status");
  w.string(invoicing::to_text(document.status));
  w.key("vat");
  w.string(figures.totals.vat.to_string());
  w.end_object();
  return out;
}

}  // namespace

// Reads, then computes, then writes, and returns at the first error, so a caller gets either the
// complete JSON or none.
core::Result<std::string> public_document_json(const AppState& state, std::string_view company_id,
                                               const invoicing::Invoice& document) {
  auto reads = read_public_view(state, company_id, document);
  if (!reads) return core::fail(reads.error());
  auto figures = public_figures(document, *reads);
  if (!figures) return core::fail(figures.error());
  return write_public_view(document, *reads, *figures);
}

http::Router public_doc_router(StateHandle state) {
  // Starts from the share-link routes instead of an empty router, so mounting this one router
  // serves both groups.
  http::Router router = share_link_router(state);
  router.get("/api/v1/public/doc/:token", endpoint(state, view));
  // Rendering waits on the vexa engine when the company renders through it,
  // the payment link on the provider when the token names a live link.
  router.get("/api/v1/public/doc/:token/pdf",
             endpoint(state, pdf,
                      {.worker_pool = true,
                       .peer = peers::kVexa,
                       .peer_when = peers::share_renders_with_vexa(state)}));
  // Needs no placement in the peer lane: accepting reads and updates stored data and waits on no
  // outside service.
  router.post("/api/v1/public/doc/:token/accept", endpoint(state, accept));
  router.post(
      "/api/v1/public/doc/:token/pay",
      endpoint(state, pay, {.peer = peers::kPayments, .peer_when = peers::share_is_live(state)}));
  return router;
}

}  // namespace brevano::api
