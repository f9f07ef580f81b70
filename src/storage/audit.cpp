/*
 * Writes and lists audit rows, each function through a single statement run straight on the pool.
 * The functions share no state but the table, so a row shows up in a listing once its insert has
 * succeeded.
 */
#include "storage/audit.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;

Result<void> write_audit(Pool& pool, std::string_view company_id,
                         std::optional<std::string_view> user_id, std::string_view action,
                         std::optional<std::string_view> entity,
                         std::optional<std::string_view> entity_id,
                         std::optional<std::string_view> detail) {
  auto done = pool.execute(
      "INSERT INTO audit_log (company_id, user_id, action, entity, entity_id, detail) VALUES (?1, "
      "?2, ?3, ?4, ?5, ?6)",
      company_id, user_id, action, entity, entity_id, detail);
  if (!done) return fail(done.error());
  return {};
}

Result<std::vector<AuditEntry>> list_audit(Pool& pool, std::string_view company_id,
                                           std::int64_t limit) {
  // Sorting by id and not by created_at keeps the order exact: the time has whole seconds, so two
  // rows of one second would tie. In SQLite a `limit` of 0 gives no rows and a negative one lifts
  // the bound.
  return pool.fetch_all(
      "SELECT id, user_id, action, entity, entity_id, detail, created_at FROM audit_log WHERE "
      "company_id = ?1 ORDER BY id DESC LIMIT ?2",
      [](Row& row) {
        AuditEntry entry;
        entry.id = row.integer("id");
        entry.user_id = row.optional_text("user_id");
        entry.action = row.text("action");
        entry.entity = row.optional_text("entity");
        entry.entity_id = row.optional_text("entity_id");
        entry.detail = row.optional_text("detail");
        entry.created_at = row.text("created_at");
        return entry;
      },
      company_id, limit);
}

}  // namespace brevano::storage
