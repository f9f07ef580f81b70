// The document endpoints: create, update, preview, list, detail, delete and
// finalise documents of all four kinds, and the kind switches. Thin
// handlers: they decode, resolve the company, call the invoicing rules and
// the store, and encode; the numbering lives in invoices_finalize.hpp.
//
// Update, delete and finalise of one document hold its lock
// (AppState::document_locks) from their read to their write, so an update that
// races a finalisation never writes back over the legal number.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

// GET, POST /api/v1/invoices; POST /api/v1/invoices/preview; GET, PUT,
// DELETE /api/v1/invoices/:id; POST /api/v1/invoices/:id/finalize;
// GET /api/v1/doc-kinds. The other document routes (payments, conversion,
// output, e-mail, ledger, bulk) come from their own groups.
http::Router invoices_router(StateHandle state);

}  // namespace brevano::api
