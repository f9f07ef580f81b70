// The ledger bookings store: which bookkeeping document a finalised invoice
// became (`ledger_bookings`), one row per document, so booking again stays
// idempotent and the document view can show the booking. Safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

struct LedgerBooking {
  std::string booking_ref;
  std::string document_number;

  friend bool operator==(const LedgerBooking&, const LedgerBooking&) = default;
};

// Inserts the booking, or overwrites the document's booking with the new
// reference and number and a new booked_at. The document must exist in the
// company (the table's trigger refuses the insert otherwise).
core::Result<void> upsert_ledger_booking(Pool& pool, std::string_view company_id,
                                         std::string_view invoice_id, std::string_view booking_ref,
                                         std::string_view document_number);
core::Result<std::optional<LedgerBooking>> get_ledger_booking(Pool& pool,
                                                              std::string_view company_id,
                                                              std::string_view invoice_id);

}  // namespace brevano::storage
