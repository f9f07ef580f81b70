/*
 * Takes sales from outside systems, answers their status and turns orders into invoices. Both
 * writing handlers follow the same path: trim the reference, look it up under its lock, answer a
 * known one at once, otherwise make the document and settle it while the lock is held. Mail goes
 * out only after the lock is released, and the status is then read afresh for the answer. An order
 * and its invoice are two documents under two references, which is what lets a repeated invoice
 * request find the first invoice.
 */
#include "api/integration/sales.hpp"

#include <optional>
#include <string>
#include <utility>

#include "api/integration/api_key.hpp"
#include "api/integration/lines.hpp"
#include "api/integration/references.hpp"
#include "api/integration/sale_status.hpp"
#include "api/integration/sales_import.hpp"
#include "api/invoices/email.hpp"
#include "api/invoices/finalize.hpp"
#include "api/peers.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "invoicing/derive.hpp"
#include "invoicing/invoicing_service.hpp"
#include "relations/relation_service.hpp"
#include "storage/external_refs.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;
using invoicing::DocKind;

// Order "A-17" has its invoice mapped as "A-17#invoice", with the same entity type, so get_sale
// can find either one.
constexpr std::string_view kInvoiceSuffix = "#invoice";

// A blank text counts as not sent, so the customer fields checked with this treat "" and a missing
// value alike.
bool given(const std::optional<std::string>& text) {
  return text && !core::is_blank(*text);
}

// Without a date, create_sale uses today as the issue date and passes the due date on as none.
std::optional<core::Date> date_of(const std::optional<std::string>& text) {
  return text ? core::Date::parse(*text) : std::nullopt;
}

// The customer's relation: an existing one by id, else the one mapped to
// the customer's reference, else a new one (mapped to that reference when
// there is one). Called under the sale's reference lock.
core::Result<std::string> customer_relation(const AppState& state, std::string_view company,
                                            const CustomerRef& customer) {
  auto& repository = state.store->relations();
  // A relation id wins over the customer's reference, and the reference is then neither looked up
  // nor mapped.
  if (given(customer.relation_id)) {
    // Looked up exactly as sent: only blank ids fall through.
    auto found = relations::load_relation(repository, company, *customer.relation_id);
    if (!found) return core::fail(found.error());
    // An unknown id ends the request instead of falling through, so a mistyped id does not lead to
    // a new relation.
    if (!*found) return core::fail(DomainError::not_found("Relation", *customer.relation_id));
    return std::move((*found)->id);
  }

  // The name is checked only when a relation is really to be made: a customer whose reference is
  // already mapped may be sent without one.
  const auto make = [&]() -> core::Result<std::string> {
    if (!given(customer.name)) {
      return core::fail(DomainError::validation("error.integration.customer_required"));
    }
    return relations::create_relation(repository, relation_from_customer(company, customer));
  };
  // Without a reference there is nothing to find the customer by later, so each such sale goes
  // straight to making a relation.
  if (!given(customer.external_ref)) return make();
  // Takes the relation reference's lock inside the sale's document reference lock; the opposite
  // order elsewhere could deadlock with this.
  return find_or_make(state, company, kRelationRef, core::trim_ws(*customer.external_ref), make);
}

core::Result<Response> create_sale(const AppState& state, const IntegrationCtx& ctx,
                                   const Input<NoQuery, SaleBody>& in) {
  const auto& sale = in.body;
  const auto& company = ctx.company_id;
  auto trimmed = required_trimmed(sale.external_ref, kReferenceRequired);
  if (!trimmed) return core::fail(trimmed.error());
  const std::string& reference = *trimmed;

  // Anything other than "order" is handled as an invoice.
  const DocKind kind = sale.kind == "order" ? DocKind::Order : DocKind::Invoice;
  // Declared outside the block so that it outlives the lock: the guard in `known` is released at
  // the closing brace, before the slow mail step.
  std::string id;
  {
    auto known = lock_reference(state, company, kDocumentRef, reference);
    if (!known) return core::fail(known.error());
    // A known sale is answered as it stands; nothing it asks for is done.
    if (known->entity_id) return sale_status_answer(state, company, *known->entity_id, reference);
    // Checked after the look-up, so a repeat without lines still gets its status, and before the
    // customer step, so a refused sale leaves no new relation behind.
    if (sale.lines.empty()) return core::fail(DomainError::validation("error.invoice.no_lines"));

    // The draft needs the relation's id, so the relation comes first. It stays when storing the
    // sale then fails; a retry with the same customer reference finds it again.
    auto relation = customer_relation(state, company, sale.customer);
    if (!relation) return core::fail(relation.error());
    auto stored = store_sale_document(
        state, reference,
        sale_draft(company, kind, std::move(*relation),
                   date_of(sale.issue_date).value_or(core::today_local()), date_of(sale.due_date),
                   sale.reference, sale.prices_include_vat,
                   collect_sale_invoice_lines(sale.lines)));
    if (!stored) return core::fail(stored.error());
    id = std::move(*stored);
    // Still under the lock, so that a repeated push answers the sale as
    // finished, not half-way.
    if (auto completed =
            complete_sale(state, company, id, kind, sale.finalize || sale.paid || sale.email,
                          sale.paid, reference);
        !completed) {
      return core::fail(completed.error());
    }
  }
  // The sale stands whether or not the mail goes out.
  if (sale.email) (void)send_document(state, company, id);
  // Read after completion and the mail attempt, so the answer shows the number, payment and status
  // as they are now.
  return sale_status_answer(state, company, id, reference);
}

core::Result<Response> get_sale(const AppState& state, const IntegrationCtx& ctx,
                                const Input<>& in) {
  const auto sent = in.param("external_ref");
  const auto reference = core::trim_ws(sent);
  // Takes no reference lock, so it does not wait for a push of the same sale that is still
  // running. The text is trimmed as in create_sale, or the exact look-up would miss.
  auto found = storage::find_external_ref(*state.pool, ctx.company_id, kDocumentRef, reference);
  if (!found) return core::fail(found.error());
  if (!*found) return core::fail(DomainError::not_found("Sale", std::string(sent)));
  return sale_status_answer(state, ctx.company_id, **found, reference);
}

// The order's invoice: a finalised copy of the document behind the
// reference, mapped under the reference and "#invoice". Called under that
// mapping's lock. Either the new invoice's id, or (as `answer`) the status
// of a reference that is an invoice already.
struct OrderInvoice {
  // Empty when `answer` is set.
  std::string id;
  std::optional<Response> answer;
};

core::Result<OrderInvoice> invoice_of_order(const AppState& state, std::string_view company,
                                            std::string_view reference,
                                            std::string_view invoice_reference) {
  auto order_id = storage::find_external_ref(*state.pool, company, kDocumentRef, reference);
  if (!order_id) return core::fail(order_id.error());
  if (!*order_id) return core::fail(DomainError::not_found("Order", std::string(reference)));

  auto& repository = state.store->invoices();
  auto order = invoicing::load_document(repository, company, **order_id);
  if (!order) return core::fail(order.error());
  // The reference is mapped but its document does not load as present; the error therefore names
  // the document id, not the reference.
  if (!*order) return core::fail(DomainError::not_found("Order", **order_id));
  // A sale pushed as an invoice needs no copy. It is answered under its own reference, and the
  // caller returns that answer before looking at the paid and email wishes.
  if ((*order)->kind == DocKind::Invoice) {
    auto answer = sale_status_answer(state, company, (*order)->id, reference);
    if (!answer) return core::fail(answer.error());
    return OrderInvoice{{}, std::move(*answer)};
  }

  auto id =
      invoicing::create_document(repository, invoicing::converted_draft(**order, DocKind::Invoice));
  if (!id) return core::fail(id.error());
  if (auto number = finalize_invoice(state, company, *id); !number) {
    return core::fail(number.error());
  }
  // Mapped only after finalising, so a repeat that finds this reference does not get a draft.
  if (auto mapped = map_reference(state, company, kDocumentRef, invoice_reference, *id); !mapped) {
    return core::fail(mapped.error());
  }
  return OrderInvoice{std::move(*id), std::nullopt};
}

core::Result<Response> invoice_sale_order(const AppState& state, const IntegrationCtx& ctx,
                                          const Input<NoQuery, InvoiceOrderBody>& in) {
  const auto& company = ctx.company_id;
  const std::string reference(core::trim_ws(in.param("external_ref")));
  const std::string invoice_reference = reference + std::string(kInvoiceSuffix);

  std::string id;
  {
    auto known = lock_reference(state, company, kDocumentRef, invoice_reference);
    if (!known) return core::fail(known.error());
    // A repeat ends here: its paid and email wishes are not carried out again.
    if (known->entity_id) {
      return sale_status_answer(state, company, *known->entity_id, invoice_reference);
    }
    auto made = invoice_of_order(state, company, reference, invoice_reference);
    if (!made) return core::fail(made.error());
    if (made->answer) return std::move(*made->answer);
    id = std::move(made->id);
    // Still under the reference's lock, so a simultaneous repeat waits and sees the payment.
    // register_sale_payment takes the document's lock itself, which keeps the order reference
    // first, document second.
    if (in.body.paid) {
      if (auto settled = register_sale_payment(state, company, id, invoice_reference); !settled) {
        return core::fail(settled.error());
      }
    }
  }
  // Tried without the lock, and its result is dropped: a failed mail does not change the answer.
  if (in.body.email) (void)send_document(state, company, id);
  return sale_status_answer(state, company, id, invoice_reference);
}

}  // namespace

relations::Relation relation_from_customer(std::string_view company_id,
                                           const CustomerRef& customer) {
  relations::Relation relation;
  relation.company_id = company_id;
  // May end up empty here; customer_relation refuses a blank name beforehand, and another caller
  // has to do the same.
  relation.name = customer.name.value_or("");
  relation.email = customer.email;
  relation.street = customer.street.value_or("");
  relation.postal_code = customer.postal_code.value_or("");
  relation.city = customer.city.value_or("");
  // Country, segment and language are fixed values, not taken from what the customer data says.
  relation.country = "NL";
  relation.tax_ident = customer.vat;
  relation.iban = customer.iban;
  relation.segment = "zakelijk";
  relation.lang = core::DocLang::Nl;
  return relation;
}

http::Router sales_router(StateHandle state) {
  http::Router router;
  // A sale that asks for an e-mail waits on the SMTP server.
  const http::EndpointOptions may_mail{.peer = peers::kEmail,
                                       .peer_when = peers::body_asks_for_email};
  router.post("/api/v1/integration/sales", integration_endpoint(state, create_sale, may_mail));
  // To ask for an order's invoice, the "#" of its reference must be sent as "%23", since a bare
  // one starts the URL's fragment.
  router.get("/api/v1/integration/sales/:external_ref", integration_endpoint(state, get_sale));
  router.post("/api/v1/integration/sales/:external_ref/invoice",
              integration_endpoint(state, invoice_sale_order, may_mail));
  return router;
}

}  // namespace brevano::api
