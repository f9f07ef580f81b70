/*
 * Turns drafts into stored documents and stored documents into numbered ones, through the
 * repository the caller passes in. Reading goes in layers: finalising calls require_document,
 * which calls load_document, which asks the repository. Errors from validation and storage are
 * handed on unchanged. Changes are made to a local copy, so the stored document changes only once
 * insert or update succeeds.
 */
#include "invoicing/invoicing_service.hpp"

#include <cstdint>
#include <utility>

#include "core/ids.hpp"
#include "invoicing/validation.hpp"

namespace brevano::invoicing {

core::Result<std::string> create_document(InvoiceRepository& repository, const Invoice& draft) {
  Invoice document = draft;
  // A new document is always an unnumbered draft: the legal number comes only
  // with finalising.
  document.id = core::new_uuid_hex();
  document.number.reset();
  document.status = InvoiceStatus::Draft;
  // Checks the adjusted copy, so validation sees the fresh id, no number and Draft, whatever the
  // caller's draft held.
  if (auto valid = validate_invoice(document); !valid) return core::fail(valid.error());
  if (auto stored = repository.insert(document); !stored) return core::fail(stored.error());
  return document.id;
}

core::Result<std::optional<Invoice>> load_document(InvoiceRepository& repository,
                                                   std::string_view company_id,
                                                   std::string_view id) {
  return repository.get(company_id, id);
}

core::Result<Invoice> require_document(InvoiceRepository& repository, std::string_view company_id,
                                       std::string_view id) {
  auto loaded = load_document(repository, company_id, id);
  if (!loaded) return core::fail(loaded.error());
  // The outer result carries a storage failure, the inner optional a missing document; only the
  // latter becomes NotFound.
  if (!*loaded) return core::fail(core::DomainError::not_found("Invoice", std::string(id)));
  return std::move(**loaded);
}

core::Result<std::vector<Invoice>> list_documents(InvoiceRepository& repository,
                                                  std::string_view company_id,
                                                  std::optional<DocKind> kind,
                                                  std::optional<InvoiceStatus> status) {
  return repository.list(company_id, kind, status);
}

core::Result<std::string> finalize_document(InvoiceRepository& repository,
                                            std::string_view company_id, std::string_view id) {
  auto document = require_document(repository, company_id, id);
  if (!document) return core::fail(document.error());
  // Numbering happens once: a final document keeps its number whatever its
  // status.
  if (document->number) return *document->number;

  // Must come before the draw: each draw consumes a counter value, so a document refused
  // afterwards would leave a gap in the numbers.
  if (auto valid = validate_invoice(*document); !valid) return core::fail(valid.error());
  // The year is that of the issue date, not of today: a document issued on 2024-12-31 and
  // finalised in January 2025 draws from 2024.
  auto number = repository.next_document_number(
      company_id, document->kind, static_cast<std::int32_t>(document->issue_date.year()));
  if (!number) return core::fail(number.error());
  document->number = *number;
  document->status = InvoiceStatus::Sent;
  if (auto stored = repository.update(*document); !stored) return core::fail(stored.error());
  return std::move(*number);
}

}  // namespace brevano::invoicing
