// The invoicing service: creating a document from a draft, loading one,
// listing a company's documents and giving one its legal number, over any
// InvoiceRepository. Holds no state and takes no locks; as thread-safe as
// the repository it is given. Callers that may finalise or change one
// document at once serialise that themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "invoicing/invoice.hpp"
#include "invoicing/invoice_repository.hpp"

namespace brevano::invoicing {

// Stores a copy of the draft as a new document: a new random id, no number,
// status draft, every other field as given. Validated first; nothing is
// stored on failure. Returns the new id.
core::Result<std::string> create_document(InvoiceRepository& repository, const Invoice& draft);

// The company's document with that id, or none (not an error: the caller
// decides what a missing document means).
core::Result<std::optional<Invoice>> load_document(InvoiceRepository& repository,
                                                   std::string_view company_id,
                                                   std::string_view id);

// load_document for callers to whom a missing document is an error:
// NotFound "Invoice" with the requested id.
core::Result<Invoice> require_document(InvoiceRepository& repository, std::string_view company_id,
                                       std::string_view id);

// The company's documents matching the optional filters, newest first.
core::Result<std::vector<Invoice>> list_documents(InvoiceRepository& repository,
                                                  std::string_view company_id,
                                                  std::optional<DocKind> kind,
                                                  std::optional<InvoiceStatus> status);

// The numbering step of finalising: loads the document (NotFound "Invoice");
// a document that has a number keeps it, and nothing is validated, drawn or
// written. Otherwise it is validated (nothing drawn on failure), the next
// number of its kind and issue year is drawn, and the document is stored
// with that number and the status `sent`, lines and dates as loaded; a
// failed store leaves the drawn value spent. Returns the document's number.
core::Result<std::string> finalize_document(InvoiceRepository& repository,
                                            std::string_view company_id, std::string_view id);

}  // namespace brevano::invoicing
