// The bank-import endpoint group: loading a statement file (MT940 or
// CAMT.053) into the company's bank entries, listing the entries with
// their match suggestions and the company's open invoices, and booking or
// ignoring single entries.
//
//   POST /api/v1/bankimport                     import_statement (heavy)
//   GET  /api/v1/bankimport/entries             list_entries
//   GET  /api/v1/bankimport/open-invoices       open_invoices
//   POST /api/v1/bankimport/entries/:id/confirm confirm_entry
//   POST /api/v1/bankimport/entries/:id/ignore  ignore_entry
//
// The endpoints that write take their company from the body. An entry is
// stored once per bank reference and company, so importing a statement
// again adds nothing. Booking an entry claims it with one conditional
// update before the payment is recorded, so however many confirmations of
// one entry arrive, one payment is booked. Thread-safe: no state of its own.
#pragma once

#include <string_view>
#include <vector>

#include "api/app_state.hpp"
#include "core/result.hpp"
#include "http/router.hpp"
#include "payments/matcher.hpp"
#include "storage/bank.hpp"

namespace brevano::api {

// The company's numbered invoices with something still open, newest created
// first, each with its relation's IBAN and name where the relation exists:
// what the matcher and the open-invoices list offer. Quotes, orders and
// credit notes never qualify; a cancelled or overdue invoice does.
core::Result<std::vector<payments::MatchCandidate>> bank_match_candidates(
    const AppState& state, std::string_view company_id);

// The company's bank entries with `status` (empty: all), latest booking
// first, then latest imported first.
core::Result<std::vector<storage::BankEntry>> collect_bank_entries(const AppState& state,
                                                                   std::string_view company_id,
                                                                   std::string_view status);

http::Router bankimport_router(StateHandle state);

}  // namespace brevano::api
