/*
 * Carries one invoice from the local store to the bookkeeping service and records the answer. Each
 * step returns its error at once, so nothing is sent until the document, the access data, the
 * customer and the payload are all in hand, and nothing is recorded unless the service call
 * succeeded.
 */
#include "connect/ledger_booking.hpp"

#include <string>

#include "invoicing/invoicing_service.hpp"
#include "relations/relation_service.hpp"
#include "storage/invoices.hpp"
#include "storage/ledger_bookings.hpp"
#include "storage/relations.hpp"

namespace brevano::connect {

using core::DomainError;

core::Result<BookResult> book_in_ledger(storage::Pool& pool, const auth::SecretKey& key,
                                        std::string_view company_id, std::string_view document_id,
                                        const LedgerLimits& limits) {
  storage::SqliteInvoiceRepository documents(pool);
  auto loaded = invoicing::require_document(documents, company_id, document_id);
  if (!loaded) return core::fail(loaded.error());
  // Refers into `loaded`, which must therefore outlive every use of `document` below.
  const invoicing::Invoice& document = *loaded;
  // Checked before the ledger settings, so a quote gets this error even where no ledger is set up.
  if (document.kind != invoicing::DocKind::Invoice) {
    return core::fail(DomainError::validation("error.invoice.ubl_only_invoice"));
  }
  if (!document.number) return core::fail(DomainError::validation("error.ledger.not_finalized"));

  auto access = ledger_access(pool, key, company_id);
  if (!access) return core::fail(access.error());

  // A relation deleted since finalising is no reason to refuse the booking.
  storage::SqliteRelationRepository relations(pool);
  auto relation = relations::load_relation(relations, company_id, document.relation_id);
  // A failed read still stops the booking here, before anything is sent.
  if (!relation) return core::fail(relation.error());
  auto payload = ledger_booking_payload(document, *relation);
  if (!payload) return core::fail(payload.error());

  auto booked = post_booking(*access, *payload, limits);
  if (!booked) return core::fail(booked.error());
  // Must follow the call, since the reference and number it stores come from the service's answer.
  if (auto stored = storage::upsert_ledger_booking(pool, company_id, document.id,
                                                   booked->booking_ref, booked->document_number);
      !stored) {
    return core::fail(stored.error());
  }
  return booked;
}

}  // namespace brevano::connect
