// Booking one finalised invoice in the Kastrel bookkeeping service and
// recording the booking locally (`ledger_bookings`, one row per document,
// overwritten by every later successful booking).
//
// No lock is held, least of all across the call to the service: the
// document and its customer are read first, the service is called, and only
// its answer is stored. Two bookings of one document at once both reach the
// service, which reports the second as `already_booked`; the row keeps the
// answer stored last. The setting `ledger_enabled` plays no part.
//
// Waits for the service (within LedgerLimits); safe on any thread.
#pragma once

#include <string_view>

#include "auth/secret.hpp"
#include "connect/ledger_client.hpp"
#include "connect/ledger_contract.hpp"
#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::connect {

// The service's answer once stored. Failures, checked in this order:
// NotFound ("Invoice", id); Validation "error.invoice.ubl_only_invoice" for
// a quote, order or credit note; "error.ledger.not_finalized" for a
// document without a number; "error.ledger.unreachable" for a blank
// `ledger_url` (nothing is sent); a document whose totals cannot be
// computed gives that Validation; then the failures of post_booking; and
// Storage when the answer cannot be recorded (the service has booked it
// then; a later call confirms it and records it).
core::Result<BookResult> book_in_ledger(storage::Pool& pool, const auth::SecretKey& key,
                                        std::string_view company_id, std::string_view document_id,
                                        const LedgerLimits& limits = {});

}  // namespace brevano::connect
