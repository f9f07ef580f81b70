/*
 * Runs migration scripts against the pool and keeps track of them in `schema_migrations`.
 * run_migrations creates that table if needed, reads the recorded ids into a set and hands each
 * migration outside the set to apply, which cuts the script with split_sql_statements, runs the
 * pieces in order and records the id before the commit. The first failure ends the run; migrations
 * committed before it stay applied, so the next start resumes at the one that failed.
 */
#include "storage/migrations.hpp"

#include <unordered_set>

#include "core/log.hpp"
#include "core/text.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;

namespace {

constexpr std::string_view kLogTarget = "brevano_storage_sqlite";

// The leading `count` code points of UTF-8 `text` (a malformed byte counts as
// one character).
std::string_view first_characters(std::string_view text, std::size_t count) {
  // Counts code points but cuts at a byte offset, so a multi-byte character is not split: for
  // "é=1" and a count of 2, `at` goes to 2 and then 3.
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    at += core::next_code_point(text, at).second;
  }
  return text.substr(0, at);
}

void log_failure(std::string_view id, std::string_view error, std::string_view statement) {
  core::target_logger(kLogTarget)
      ->error("Migration '{}' FAILED: {}\n  statement: {}", id, error,
              first_characters(statement, 200));
}

Result<void> apply(Pool& pool, const Migration& migration) {
  auto transaction = pool.begin();
  if (!transaction) return fail(transaction.error());
  for (const std::string& piece : split_sql_statements(migration.sql)) {
    // A piece keeps the blank lines before its statement; trimming makes the logged excerpt begin
    // with the SQL itself.
    const std::string_view statement = core::trim_ws(piece);
    if (statement.empty()) continue;
    auto prepared = transaction->connection().prepare_once(statement);
    // A statement that does not prepare takes the same path as one that fails to run, so both are
    // logged.
    auto ran = prepared ? prepared->run() : Result<std::int64_t>(fail(prepared.error()));
    if (!ran) {
      log_failure(migration.id, ran.error().text(), statement);
      return fail(ran.error());  // the transaction rolls back as it goes
    }
  }
  // Recorded in the script's own transaction, so its changes and its id are stored together or not
  // at all.
  if (auto recorded = transaction->execute(
          "INSERT OR IGNORE INTO schema_migrations (id) VALUES (?1)", migration.id);
      !recorded) {
    return fail(recorded.error());
  }
  return transaction->commit();
}

}  // namespace

std::vector<std::string> split_sql_statements(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  bool in_trigger = false;
  std::size_t start = 0;
  while (start < script.size()) {
    std::size_t end = script.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = script.substr(start);
      start = script.size();
    } else {
      line = script.substr(start, end - start);
      start = end + 1;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);

    const std::string_view trimmed = core::trim_ws(line);
    if (trimmed.starts_with("--")) continue;
    current.append(line);
    current.push_back('\n');
    if (trimmed.empty()) continue;

    const std::string upper = core::to_ascii_upper(trimmed);
    if (in_trigger) {
      // Statements inside a trigger end in ";" too, so only this line may close it: "CREATE
      // TRIGGER t ... BEGIN", "UPDATE a SET b = 1;" and "END;" come out as one text.
      if (upper == "END;") {
        statements.push_back(std::move(current));
        current.clear();
        in_trigger = false;
      }
    } else if (upper == "BEGIN" || upper.ends_with(" BEGIN")) {
      in_trigger = true;
    } else if (trimmed.ends_with(';')) {
      statements.push_back(std::move(current));
      current.clear();
    }
  }
  // A last statement without its ";" is still returned.
  if (!core::is_blank(current)) statements.push_back(std::move(current));
  return statements;
}

Result<void> run_migrations(Pool& pool) {
  return run_migrations(pool, all_migrations());
}

Result<void> run_migrations(Pool& pool, std::span<const Migration> migrations) {
  if (auto created = pool.execute(
          "CREATE TABLE IF NOT EXISTS schema_migrations (id TEXT PRIMARY KEY, applied_at TEXT NOT "
          "NULL DEFAULT (datetime('now')))");
      !created) {
    return fail(created.error());
  }
  // An unreadable list counts as empty: the migrations then run again, and
  // the first one that cannot be repeated stops the run with its log line.
  std::unordered_set<std::string> applied;
  if (auto ids = pool.fetch_all("SELECT id FROM schema_migrations",
                                [](Row& row) { return row.text_at(0); })) {
    applied.insert(ids->begin(), ids->end());
  }
  for (const Migration& migration : migrations) {
    if (applied.contains(std::string(migration.id))) continue;
    if (auto done = apply(pool, migration); !done) return done;
  }
  return {};
}

}  // namespace brevano::storage
