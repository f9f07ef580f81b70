// The invoicing service: creating a document from a draft, loading one and
// listing a company's documents, over any InvoiceRepository. Holds no state
// and takes no locks; as thread-safe as the repository it is given.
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

// The company's documents matching the optional filters, newest first.
core::Result<std::vector<Invoice>> list_documents(InvoiceRepository& repository,
                                                  std::string_view company_id,
                                                  std::optional<DocKind> kind,
                                                  std::optional<InvoiceStatus> status);

}  // namespace brevano::invoicing
