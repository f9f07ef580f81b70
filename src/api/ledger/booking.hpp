// Booking finalised invoices in the Kastrel ledger
// (connect/ledger_booking.hpp does the work).
//
// POST /api/v1/invoices/:id/book-in-ledger?company_id= books one document
// and answers {"already_booked","booking_ref","document_number",
// "status":"booked"}; a failure answers its error body.
//
// POST /api/v1/bulk/book-in-ledger with {"company_id","ids"} books the
// listed documents one after the other, never stopping at a failure, and
// answers {"booked","failed","results","total"}: per id, in the given order,
// {"already_booked","document_number","id","status":"booked"} or
// {"error_key","id","status":"error"}, where the key is a Validation's own
// key and "error.internal" for any other failure (a missing document too).
//
// Both wait on the service, so they run on its part of the peer lane; the list
// counts as a heavy request. Each call to the service is bounded in time,
// so a hung service delays a list by at most that bound per id.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router ledger_booking_router(StateHandle state);

}  // namespace brevano::api
