// Finalising: giving a document of any kind its legal number and the status
// `sent`, and the check that lets only final documents through. A document
// is final exactly when it has a number; finalising is the only step that
// sets one, and it is idempotent: a numbered document keeps its number and
// nothing is written or announced.
//
// finalize_invoice holds the document's lock (AppState::document_locks) from its
// first read to its last write, so concurrent finalisations of one document
// give one number and one event, and an update cannot interleave with it.
// Callers must not hold that lock themselves.
#pragma once

#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"
#include "invoicing/invoice_repository.hpp"

namespace brevano::api {

struct Numbered {
  std::string number;
  // True when this call drew the number; false when the document had one.
  bool drawn = false;
  // The document as stored when the call ends.
  invoicing::Invoice document;
};

// The numbering step on the store alone: loads the document (NotFound
// "Invoice"), returns an existing number unchanged, else validates it, draws
// the number of its kind and issue year, and stores it with the status
// `sent`. A validation failure draws nothing; a failed store leaves the drawn
// value spent.
core::Result<Numbered> number_document(invoicing::InvoiceRepository& repository,
                                       std::string_view company_id, std::string_view id);

// number_document's number alone.
core::Result<std::string> finalize_document(invoicing::InvoiceRepository& repository,
                                            std::string_view company_id, std::string_view id);

// Every caller's way to finalise (endpoint, recurring run, point-of-sale
// close, integration sales, connector imports): numbers the document under
// its lock and, when this call numbered it, announces "invoice.finalized"
// with the document as stored (the lock keeps it unchanged between the write
// and the announcement's copy, so it is not read again). Returns the number
// either way.
core::Result<std::string> finalize_invoice(const AppState& state, std::string_view company_id,
                                           std::string_view id);

// The document when it is final; NotFound "Invoice" when the company has no
// such document, Validation "error.payment.not_finalized" when it has no
// number. Kind and status are not looked at.
core::Result<invoicing::Invoice> require_finalized(const AppState& state,
                                                   std::string_view company_id,
                                                   std::string_view id);

}  // namespace brevano::api
