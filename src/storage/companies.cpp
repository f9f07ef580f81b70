/*
 * Reads and writes the `companies` table without state of its own: each function hands the pool
 * its SQL, the values for ?1 and ?2 in order and, for reads, a lambda that turns a row into a
 * value.
 */
#include "storage/companies.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;

Result<void> ensure_company(Pool& pool, std::string_view id, std::string_view name) {
  return as_void(
      pool.execute("INSERT OR IGNORE INTO companies (id, name) VALUES (?1, ?2)", id, name));
}

Result<std::optional<std::string>> company_name(Pool& pool, std::string_view company_id) {
  // A NULL name is recorded as a type mismatch by text_at, not read as none.
  return pool.fetch_optional(
      "SELECT name FROM companies WHERE id = ?1", [](Row& row) { return row.text_at(0); },
      company_id);
}

Result<std::vector<Company>> list_companies(Pool& pool) {
  return pool.fetch_all("SELECT id, name FROM companies WHERE id <> 'system' ORDER BY name",
                        [](Row& row) {
                          // Reading in SELECT order lets Row's column search hit at once: id at 0,
                          // then name at 1.
                          return Company{row.text("id"), row.text("name")};
                        });
}

Result<std::vector<std::string>> list_company_ids(Pool& pool) {
  return pool.fetch_all("SELECT id FROM companies WHERE id <> 'system'",
                        [](Row& row) { return row.text_at(0); });
}

Result<void> rename_company(Pool& pool, std::string_view id, std::string_view name) {
  return as_void(pool.execute("UPDATE companies SET name = ?2 WHERE id = ?1", id, name));
}

}  // namespace brevano::storage
