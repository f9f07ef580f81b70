/*
 * Takes in till lines and follows them from open to invoiced; a line is open while its invoice_id
 * is NULL. insert_pos_transaction does not write that column, open_pos_lines selects the rows
 * where it is still NULL, and mark_pos_lines_invoiced fills it in. A day close calls the last two
 * in that order with the same register and day, and passes on the lines it read, whose
 * external_ref is the key for marking.
 */
#include "storage/pos.hpp"

#include "core/clock.hpp"
#include "core/ids.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;

Result<std::int64_t> insert_pos_transaction(Pool& pool, std::string_view company_id,
                                            const NewPosLine& line,
                                            std::chrono::system_clock::time_point now) {
  // OR IGNORE also skips a row that breaks a NOT NULL or CHECK constraint, so 0 alone does not
  // prove a duplicate; pos_line_stored answers that question.
  return pool.execute(
      "INSERT OR IGNORE INTO pos_transactions (company_id, id, register, business_day, "
      "external_ref, description, quantity, unit_price, vat, created_at) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, ?7, ?8, ?9, ?10)",
      company_id, core::new_uuid_hex(), line.register_id, line.business_day, line.external_ref,
      line.description, line.quantity, line.unit_price, line.vat, core::rfc3339_utc(now));
}

Result<bool> pos_line_stored(Pool& pool, std::string_view company_id, std::string_view register_id,
                             std::string_view external_ref) {
  // EXISTS yields one row in either case, holding 0 or 1, so fetch_one has a row to read even when
  // the line is unknown.
  return pool.fetch_one(
      "SELECT EXISTS (SELECT 1 FROM pos_transactions WHERE company_id = ?1 AND register = ?2 AND "
      "external_ref = ?3)",
      [](Row& row) { return row.integer_at(0) != 0; }, company_id, register_id, external_ref);
}

Result<std::vector<OpenPosLine>> open_pos_lines(Pool& pool, std::string_view company_id,
                                                std::string_view register_id,
                                                std::string_view business_day) {
  return pool.fetch_all(
      "SELECT external_ref, description, quantity, unit_price, vat FROM pos_transactions WHERE "
      "company_id = ?1 AND register = ?2 AND business_day = ?3 AND invoice_id IS NULL ORDER BY "
      "created_at, external_ref",
      [](Row& row) {
        OpenPosLine line;
        line.external_ref = row.text("external_ref");
        line.description = row.text("description");
        line.quantity = row.text("quantity");
        line.unit_price = row.text("unit_price");
        line.vat = row.text("vat");
        return line;
      },
      company_id, register_id, business_day);
}

Result<void> mark_pos_lines_invoiced(Pool& pool, std::string_view company_id,
                                     std::string_view register_id, std::string_view business_day,
                                     std::span<const OpenPosLine> lines,
                                     std::string_view invoice_id) {
  auto tx = pool.begin();
  if (!tx) return fail(tx.error());
  for (const auto& line : lines) {
    // A line that already belongs to a document matches no row here and keeps that document; this
    // is not reported as an error.
    auto marked = tx->execute(
        "UPDATE pos_transactions SET invoice_id = ?5 WHERE company_id = ?1 AND register = ?2 AND "
        "business_day = ?3 AND external_ref = ?4 AND invoice_id IS NULL",
        company_id, register_id, business_day, line.external_ref, invoice_id);
    // Leaves the transaction uncommitted, so the lines marked before the failure stay open as
    // well.
    if (!marked) return fail(marked.error());
  }
  return tx->commit();
}

}  // namespace brevano::storage
