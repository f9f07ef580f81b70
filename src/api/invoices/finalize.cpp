#include "api/invoices/finalize.hpp"

#include "api/invoices/events.hpp"
#include "invoicing/invoicing_service.hpp"
#include "invoicing/validation.hpp"

namespace brevano::api {

using core::DomainError;

core::Result<Numbered> number_document(invoicing::InvoiceRepository& repository,
                                       std::string_view company_id, std::string_view id) {
  auto loaded = repository.get(company_id, id);
  if (!loaded) return core::fail(loaded.error());
  if (!*loaded) return core::fail(DomainError::not_found("Invoice", std::string(id)));
  auto& document = **loaded;
  if (document.number) return Numbered{*document.number, false, std::move(document)};

  if (auto valid = invoicing::validate_invoice(document); !valid) {
    return core::fail(valid.error());
  }
  auto number = repository.next_document_number(
      company_id, document.kind, static_cast<std::int32_t>(document.issue_date.year()));
  if (!number) return core::fail(number.error());
  document.number = *number;
  document.status = invoicing::InvoiceStatus::Sent;
  if (auto stored = repository.update(document); !stored) return core::fail(stored.error());
  return Numbered{std::move(*number), true, std::move(document)};
}

core::Result<std::string> finalize_document(invoicing::InvoiceRepository& repository,
                                            std::string_view company_id, std::string_view id) {
  auto numbered = number_document(repository, company_id, id);
  if (!numbered) return core::fail(numbered.error());
  return std::move(numbered->number);
}

core::Result<std::string> finalize_invoice(const AppState& state, std::string_view company_id,
                                           std::string_view id) {
  auto& repository = state.store->invoices();
  auto numbered = [&] {
    // Under the lock, "this call drew the number" is exactly "the document
    // lacked one before": a second finalisation waits and finds the number.
    const auto guard = state.document_locks->lock({company_id, id});
    return number_document(repository, company_id, id);
  }();
  if (!numbered) return core::fail(numbered.error());
  // Outside the lock: the sender reads settings before it starts delivering.
  if (numbered->drawn) {
    announce_document_event(state, company_id, "invoice.finalized", numbered->document);
  }
  return std::move(numbered->number);
}

core::Result<invoicing::Invoice> require_finalized(const AppState& state,
                                                   std::string_view company_id,
                                                   std::string_view id) {
  auto& repository = state.store->invoices();
  auto loaded = invoicing::load_document(repository, company_id, id);
  if (!loaded) return core::fail(loaded.error());
  if (!*loaded) return core::fail(DomainError::not_found("Invoice", std::string(id)));
  if (!(*loaded)->number) return core::fail(DomainError::validation("error.payment.not_finalized"));
  return std::move(**loaded);
}

}  // namespace brevano::api
