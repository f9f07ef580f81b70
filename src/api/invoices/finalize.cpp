#include "api/invoices/finalize.hpp"

#include <optional>
#include <utility>

#include "api/invoices/events.hpp"
#include "invoicing/invoicing_service.hpp"

namespace brevano::api {

core::Result<std::string> finalize_invoice(const AppState& state, std::string_view company_id,
                                           std::string_view id) {
  auto& repository = state.store->invoices();
  // The document as stored once this call has numbered it; none when it had
  // a number before, or when it cannot be read back.
  std::optional<invoicing::Invoice> numbered;
  auto number = [&]() -> core::Result<std::string> {
    // Under the lock, "it lacked a number" means "this call numbers it": a
    // second finalisation waits and finds the number.
    const auto guard = state.document_locks->lock({company_id, id});
    auto before = invoicing::load_document(repository, company_id, id);
    if (!before) return core::fail(before.error());
    const bool lacked_number = !*before || !(*before)->number;
    auto drawn = invoicing::finalize_document(repository, company_id, id);
    if (!drawn || !lacked_number) return drawn;
    // The event shows the document as stored; a failed read skips only the
    // event.
    auto stored = invoicing::load_document(repository, company_id, id);
    if (stored && *stored) numbered = std::move(**stored);
    return drawn;
  }();
  if (!number) return core::fail(number.error());
  // Outside the lock: the sender reads settings before it starts delivering.
  if (numbered) announce_document_event(state, company_id, "invoice.finalized", *numbered);
  return std::move(*number);
}

core::Result<invoicing::Invoice> require_finalized(const AppState& state,
                                                   std::string_view company_id,
                                                   std::string_view id) {
  auto& repository = state.store->invoices();
  auto document = invoicing::require_document(repository, company_id, id);
  if (!document) return core::fail(document.error());
  if (!document->number) {
    return core::fail(core::DomainError::validation("error.payment.not_finalized"));
  }
  return document;
}

}  // namespace brevano::api
