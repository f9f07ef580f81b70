#include "invoicing/invoicing_service.hpp"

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
  if (auto valid = validate_invoice(document); !valid) return core::fail(valid.error());
  if (auto stored = repository.insert(document); !stored) return core::fail(stored.error());
  return document.id;
}

core::Result<std::optional<Invoice>> load_document(InvoiceRepository& repository,
                                                   std::string_view company_id,
                                                   std::string_view id) {
  return repository.get(company_id, id);
}

core::Result<std::vector<Invoice>> list_documents(InvoiceRepository& repository,
                                                  std::string_view company_id,
                                                  std::optional<DocKind> kind,
                                                  std::optional<InvoiceStatus> status) {
  return repository.list(company_id, kind, status);
}

}  // namespace brevano::invoicing
