// Finalising: giving a document of any kind its legal number and the status
// `sent`, and the check that lets only final documents through. A document
// is final exactly when it has a number. The numbering step itself is the
// invoicing service's finalize_document (invoicing/invoicing_service.hpp);
// finalize_invoice adds the lock and the event.
//
// finalize_invoice holds the document's lock (AppState::document_locks) from
// its first read to its last, so concurrent finalisations of one document
// give one number and one event, and an update cannot interleave with it.
// Callers must not hold that lock themselves.
#pragma once

#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::api {

// Every caller's way to finalise (endpoint, recurring run, point-of-sale
// close, integration sales, connector imports). Under the document's lock:
// reads the document, runs finalize_document and, when the document lacked
// a number before, reads it again as stored. A failed first read is the
// answer; a failed second read only skips the event. After the lock,
// announces "invoice.finalized" with that stored document. Returns the
// number whether this call drew it or not.
core::Result<std::string> finalize_invoice(const AppState& state, std::string_view company_id,
                                           std::string_view id);

// The document when it is final; NotFound "Invoice" when the company has no
// such document, Validation "error.payment.not_finalized" when it has no
// number. Kind and status are not looked at.
core::Result<invoicing::Invoice> require_finalized(const AppState& state,
                                                   std::string_view company_id,
                                                   std::string_view id);

}  // namespace brevano::api
