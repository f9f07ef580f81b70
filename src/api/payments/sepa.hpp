// POST /api/v1/sepa/direct-debit: one SEPA Core direct-debit file
// (pain.008.001.02) for the listed invoices that still have a cent or more
// open, each collected once from its relation's account under the
// relation's mandate, with the company as creditor (payments/sepa.hpp
// writes it).
//
// The file is built in memory and answered as a download; nothing is
// stored, so asking again gives a new file whose message id is the time of
// that request. One document that cannot be collected (missing, not a
// finalised invoice, a relation without account or mandate) fails the
// whole request: no partial file. Thread-safe: no state of its own.
#pragma once

#include "api/app_state.hpp"
#include "http/router.hpp"

namespace brevano::api {

http::Router sepa_router(StateHandle state);

}  // namespace brevano::api
