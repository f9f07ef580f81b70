/*
 * Writes and reads the booking kept per company and invoice, each with a single statement on the
 * pool. The upsert needs a unique key over (company_id, invoice_id): its conflict clause turns a
 * second insert for the same pair into an update of the row already there.
 */
#include "storage/ledger_bookings.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;

Result<void> upsert_ledger_booking(Pool& pool, std::string_view company_id,
                                   std::string_view invoice_id, std::string_view booking_ref,
                                   std::string_view document_number) {
  // Both branches set booked_at from the database's UTC clock; without the second one a rebooked
  // invoice would keep its first time.
  auto done = pool.execute(
      "INSERT INTO ledger_bookings (company_id, invoice_id, booking_ref, document_number, "
      "booked_at) VALUES (?1, ?2, ?3, ?4, datetime('now')) ON CONFLICT(company_id, invoice_id) DO "
      "UPDATE SET booking_ref = excluded.booking_ref, document_number = excluded.document_number, "
      "booked_at = datetime('now')",
      company_id, invoice_id, booking_ref, document_number);
  if (!done) return fail(done.error());
  return {};
}

Result<std::optional<LedgerBooking>> get_ledger_booking(Pool& pool, std::string_view company_id,
                                                        std::string_view invoice_id) {
  return pool.fetch_optional(
      "SELECT booking_ref, document_number FROM ledger_bookings WHERE company_id = ?1 AND "
      "invoice_id = ?2",
      [](Row& row) {
        return LedgerBooking{row.text("booking_ref"), row.text("document_number")};
      },
      company_id, invoice_id);
}

}  // namespace brevano::storage
