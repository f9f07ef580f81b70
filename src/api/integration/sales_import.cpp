/*
 * Stores sales and payments from outside as relations, documents and payments. A sale goes through
 * sale_draft, store_sale_document and complete_sale in that order, all under the lock on its
 * reference, and the id made by the storing step is what the finishing step works on. A payment
 * instead holds the lock on its document and writes everything in one transaction. The first
 * failing step ends the call and its error is handed to the caller unchanged.
 */
#include "api/integration/sales_import.hpp"

#include <utility>

#include "api/integration/references.hpp"
#include "api/integration/sale_status.hpp"
#include "api/invoices/finalize.hpp"
#include "api/invoices/payments.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "invoicing/invoicing_service.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"
#include "relations/relation_service.hpp"
#include "storage/external_refs.hpp"
#include "storage/payments.hpp"

namespace brevano::api {

using core::DomainError;

core::Result<std::string> upsert_external_relation(
    const AppState& state, std::string_view company_id, std::string_view external_ref,
    std::string_view name, const std::optional<std::string>& email,
    const std::optional<std::string>& street, const std::optional<std::string>& postal_code,
    const std::optional<std::string>& city) {
  // The lambda only builds and stores the relation; tying the new id to the reference is left to
  // find_or_make. Customer references go under kRelationRef, documents under kDocumentRef.
  return find_or_make(state, company_id, kRelationRef, external_ref, [&] {
    relations::Relation relation;
    relation.company_id = company_id;
    relation.name = core::trim_ws(name);
    // Tested after the trim, so a name of only spaces gets the fallback as well.
    if (relation.name.empty()) relation.name = "Webshopklant";
    relation.email = email;
    relation.street = street.value_or("");
    relation.postal_code = postal_code.value_or("");
    relation.city = city.value_or("");
    relation.segment = "consument";
    auto& repository = state.store->relations();
    return relations::create_relation(repository, relation);
  });
}

invoicing::Invoice sale_draft(std::string_view company_id, invoicing::DocKind kind,
                              std::string relation_id, core::Date issue_date,
                              std::optional<core::Date> due_date,
                              std::optional<std::string> reference, bool prices_include_vat,
                              std::vector<invoicing::InvoiceLine> lines) {
  // Whatever is not set below keeps the default of Invoice. The relation id, reference and lines
  // arrive by value and are moved in, so the caller's own copies stay intact.
  invoicing::Invoice draft;
  draft.company_id = company_id;
  draft.kind = kind;
  draft.relation_id = std::move(relation_id);
  draft.issue_date = issue_date;
  draft.due_date = due_date;
  draft.currency = "EUR";
  draft.reference = std::move(reference);
  draft.status = invoicing::InvoiceStatus::Draft;
  draft.prices_include_vat = prices_include_vat;
  draft.lines = std::move(lines);
  return draft;
}

core::Result<std::string> store_sale_document(const AppState& state, std::string_view external_ref,
                                              const invoicing::Invoice& draft) {
  auto& repository = state.store->invoices();
  // The document has to come first because the mapping needs its id.
  auto id = invoicing::create_document(repository, draft);
  if (!id) return core::fail(id.error());
  // A failed mapping answers the error instead of the id, so import_external_sale stops here and
  // does not finalise or settle the document.
  if (auto mapped = map_reference(state, draft.company_id, kDocumentRef, external_ref, *id);
      !mapped) {
    return core::fail(mapped.error());
  }
  return std::move(*id);
}

core::Result<void> complete_sale(const AppState& state, std::string_view company_id,
                                 std::string_view document_id, invoicing::DocKind kind,
                                 bool finalize, bool paid, std::string_view external_ref) {
  // Finalising comes before settling, and a failure here returns before any payment is booked.
  if (finalize) {
    if (auto number = finalize_invoice(state, company_id, document_id); !number) {
      return core::fail(number.error());
    }
  }
  // The kind decides, not only the flag: a paid order gets past the finalising and ends without a
  // payment.
  if (paid && kind == invoicing::DocKind::Invoice) {
    if (auto settled = register_sale_payment(state, company_id, document_id, external_ref);
        !settled) {
      return core::fail(settled.error());
    }
  }
  return {};
}

core::Result<std::string> import_external_sale(const AppState& state, std::string_view company_id,
                                               std::string_view external_ref,
                                               const ExternalSale& sale) {
  // The lock is held to the end, so an overlapping import answers the
  // document as finished.
  auto known = lock_reference(state, company_id, kDocumentRef, external_ref);
  if (!known) return core::fail(known.error());
  // Returns before anything is written, and `sale` is not looked at: a second import under the
  // same reference with other lines still answers the first document's id.
  if (known->entity_id) return std::move(*known->entity_id);
  // The issue date is passed twice, the second time as the due date. `sale` is const, so its lines
  // and texts are copied into the draft.
  auto id = store_sale_document(
      state, external_ref,
      sale_draft(company_id, sale.kind, sale.relation_id, sale.issue_date, sale.issue_date,
                 sale.reference, sale.prices_include_vat, sale.lines));
  if (!id) return core::fail(id.error());
  // A paid sale is finalised whatever its own flag says: finalize false with paid true passes true
  // here, so the payment is not booked on a draft.
  if (auto completed = complete_sale(state, company_id, *id, sale.kind, sale.finalize || sale.paid,
                                     sale.paid, external_ref);
      !completed) {
    return core::fail(completed.error());
  }
  return std::move(*id);
}

core::Result<core::Decimal> register_external_payment(
    const AppState& state, std::string_view company_id, std::string_view invoice_id,
    std::string_view amount, std::string_view paid_on, std::string_view method,
    std::optional<std::string_view> reference, std::optional<PaymentMapping> mapping) {
  // Held until the function returns, because the new status is worked out from what is read here.
  // Without it, two payments of 50.00 arriving together on an invoice of 100.00 could each count
  // only their own 50.00, and neither would see it as fully paid. Declared before the transaction,
  // so it is released after the transaction object is gone.
  const auto guard = state.document_locks->lock({company_id, invoice_id});
  auto& repository = state.store->invoices();
  auto document = invoicing::require_document(repository, company_id, invoice_id);
  if (!document) return core::fail(document.error());
  const auto& invoice = *document;
  // Weighed before anything is written: a document whose amounts do not
  // read gets no payment it could not be given a status for.
  auto totals = invoicing::invoice_totals(invoice);
  if (!totals) return core::fail(totals.error());

  auto transaction = state.pool->begin();
  if (!transaction) return core::fail(transaction.error());
  // From here to the commit, each failing step returns without committing, which is what keeps a
  // payment from being stored without its status or mapping.
  if (auto recorded = storage::record_payment(*transaction, company_id, invoice_id, amount, paid_on,
                                              method, reference);
      !recorded) {
    return core::fail(recorded.error());
  }
  // Read through the same transaction, so the sum includes the payment recorded just above.
  auto paid = storage::payments_total(*transaction, company_id, invoice_id);
  if (!paid) return core::fail(paid.error());
  const auto status = invoicing::payment_status(invoice.status, totals->gross, *paid);
  if (auto written = storage::set_invoice_status(*transaction, company_id, invoice_id, status);
      !written) {
    return core::fail(written.error());
  }
  if (mapping) {
    if (auto mapped =
            storage::put_external_ref(*transaction, company_id, mapping->entity_type,
                                      mapping->external_ref, invoice_id, core::system_now());
        !mapped) {
      return core::fail(mapped.error());
    }
  }
  if (auto committed = transaction->commit(); !committed) return core::fail(committed.error());

  // `invoice` was loaded before the status was written, so it still holds the old status to
  // compare with the new one. Called only after the commit, so a payment that was not stored is
  // not announced.
  announce_if_newly_paid(state, company_id, invoice_id, invoice.status, status);
  // With a gross of 121.00, 100.00 paid earlier and 21.00 booked now, the paid total is 121.00 and
  // 0.00 is still open.
  auto open = invoicing::open_amount(totals->gross, *paid);
  if (!open) return core::fail(DomainError::internal("amount out of the decimal range"));
  return *open;
}

}  // namespace brevano::api
