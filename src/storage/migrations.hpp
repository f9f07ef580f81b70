// The schema's migrations and the runner that applies them at every start.
//
// The 30 migration scripts ("001_initial" … "030_share_expiry") are embedded
// in the program. The runner applies, in list order, each one that
// `schema_migrations` does not record yet, in a transaction of its own, and
// records its id there; a database may therefore stand at any prefix of the
// list, and a second run applies nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

struct Migration {
  std::string_view id;
  std::string_view sql;
};

// The schema's migrations in the order they are applied.
std::span<const Migration> all_migrations();

// Cuts a migration script into its statements, in order. Whole-line "--"
// comments are dropped; a statement ends at a line ending in ";", except
// inside a trigger body (opened by a line that is "BEGIN" or ends in
// " BEGIN"), which only a line that is exactly "END;" closes. Every text
// returned ends with a line feed and is never blank. Pure; cannot fail.
std::vector<std::string> split_sql_statements(std::string_view script);

// Applies the schema's migrations not yet recorded. A failing statement is
// logged (target "brevano_storage_sqlite") and rolls its migration back.
core::Result<void> run_migrations(Pool& pool);
// The same over another list of migrations.
core::Result<void> run_migrations(Pool& pool, std::span<const Migration> migrations);

}  // namespace brevano::storage
