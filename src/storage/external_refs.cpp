/*
 * Stores which entity an external reference stands for, per company and entity type, and looks the
 * pair up in either direction. Both writing overloads share one template, so a reference is
 * recorded the same way alone or inside a transaction.
 */
#include "storage/external_refs.hpp"

#include "core/clock.hpp"

namespace brevano::storage {

using core::Result;

namespace {

// A template because Pool and Transaction have no common base class: each derives from its own
// Executor instantiation.
template <class Db>
Result<void> insert_external_ref(Db& db, std::string_view company_id, std::string_view entity_type,
                                 std::string_view external_ref, std::string_view entity_id,
                                 std::chrono::system_clock::time_point created_at) {
  // OR IGNORE keeps an existing row when the new one would break a uniqueness rule. That still
  // counts as success, and as_void drops the row count, so a caller who must know which entity
  // holds the reference has to look it up.
  return as_void(db.execute(
      "INSERT OR IGNORE INTO external_refs (company_id, entity_type, external_ref, entity_id, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      company_id, entity_type, external_ref, entity_id, core::rfc3339_utc(created_at)));
}

}  // namespace

// Takes the writer lock for this one statement and commits on its own.
Result<void> put_external_ref(Pool& pool, std::string_view company_id, std::string_view entity_type,
                              std::string_view external_ref, std::string_view entity_id,
                              std::chrono::system_clock::time_point created_at) {
  return insert_external_ref(pool, company_id, entity_type, external_ref, entity_id, created_at);
}

// Runs on the transaction's connection, so the reference is kept or rolled back together with the
// other writes made there.
Result<void> put_external_ref(Transaction& transaction, std::string_view company_id,
                              std::string_view entity_type, std::string_view external_ref,
                              std::string_view entity_id,
                              std::chrono::system_clock::time_point created_at) {
  return insert_external_ref(transaction, company_id, entity_type, external_ref, entity_id,
                             created_at);
}

Result<std::optional<std::string>> find_external_ref(Pool& pool, std::string_view company_id,
                                                     std::string_view entity_type,
                                                     std::string_view external_ref) {
  // An unknown reference gives an empty optional, not an error.
  return pool.fetch_optional(
      "SELECT entity_id FROM external_refs WHERE company_id = ?1 AND entity_type = ?2 AND "
      "external_ref = ?3",
      [](Row& row) { return row.text("entity_id"); }, company_id, entity_type, external_ref);
}

Result<std::optional<std::string>> external_ref_for_entity(Pool& pool, std::string_view company_id,
                                                           std::string_view entity_type,
                                                           std::string_view entity_id) {
  // Several references may point to one entity; LIMIT 1 returns a single one, and without ORDER BY
  // callers cannot rely on which.
  return pool.fetch_optional(
      "SELECT external_ref FROM external_refs WHERE company_id = ?1 AND entity_type = ?2 AND "
      "entity_id = ?3 LIMIT 1",
      [](Row& row) { return row.text("external_ref"); }, company_id, entity_type, entity_id);
}

}  // namespace brevano::storage
