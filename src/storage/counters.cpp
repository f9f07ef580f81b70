/*
 * Draws numbers from the `sequences` table and formats them. A draw is an upsert and a read in one
 * transaction, and its value is handed out only after the commit.
 */
#include "storage/counters.hpp"

#include <fmt/format.h>

namespace brevano::storage {

using core::fail;

core::Result<std::int64_t> next_sequence(Pool& pool, std::string_view company_id,
                                         std::string_view name) {
  // Fails when this thread already has a write transaction open on the pool, so draw before
  // beginning one.
  auto transaction = pool.begin();
  if (!transaction) return fail(transaction.error());
  // Writing first takes the write lock before the read, so two draws on one
  // key cannot interleave.
  if (auto raised = transaction->execute(
          "INSERT INTO sequences (company_id, name, current) VALUES (?1, ?2, 1) "
          "ON CONFLICT(company_id, name) DO UPDATE SET current = current + 1",
          company_id, name);
      !raised) {
    // Leaving before the commit destroys the transaction, which rolls the raise back.
    return fail(raised.error());
  }
  auto value = transaction->fetch_one(
      "SELECT current FROM sequences WHERE company_id = ?1 AND name = ?2",
      [](Row& row) { return row.integer_at(0); }, company_id, name);
  if (!value) return fail(value.error());
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return *value;
}

std::string zero_padded(std::int64_t value, int width) {
  // With width 4, 7 gives "0007" and 12345 stays whole; a minus sign takes one place.
  return fmt::format("{:0{}}", value, width);
}

core::DomainError storage_error(std::string_view message) {
  return core::DomainError::storage(std::string(message));
}

}  // namespace brevano::storage
