/*
 * Turns each operation on integrations and their sync runs into a single SQL statement on the
 * pool, and turns rows back into structs. The scheduling state lives in the database:
 * due_integrations selects on last_sync_at, record_sync_result moves that time on, and
 * insert_integration_run adds to the log separately, so a caller that wants both state and log
 * must make both calls. The two writes share no transaction, and one can succeed without the
 * other. Statements filter on company_id, except the search for due integrations, which spans
 * companies and so returns the company with each id.
 */
#include "storage/integrations.hpp"

#include "core/clock.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;

namespace {

// Must hold every column that integration_from_row reads, since that function looks them up by
// name; their order here is free. credentials_enc is left out, so listing or getting an
// integration never loads it.
constexpr std::string_view kIntegrationColumns =
    "id, provider, name, config_json, active, sync_interval_minutes, last_cursor, last_sync_at, "
    "last_status, last_note, created_at";

// `tail` is everything after the table name and is pasted in as SQL, so values belong in numbered
// parameters. Callers keep the result in a function-local static, which builds the text once, even
// with several threads.
std::string select_integrations(std::string_view tail) {
  return std::string("SELECT ")
      .append(kIntegrationColumns)
      .append(" FROM integrations ")
      .append(tail);
}

// Drops the row count and keeps only the error, so a statement that matched no row counts as
// success.
Result<void> done_or_fail(const Result<std::int64_t>& done) {
  if (!done) return fail(done.error());
  return {};
}

IntegrationRun integration_run_from_row(Row& row) {
  IntegrationRun run;
  run.started_at = row.text("started_at");
  run.finished_at = row.text("finished_at");
  run.status = row.text("status");
  run.processed = row.integer("processed");
  run.skipped = row.integer("skipped");
  run.note = row.optional_text("note");
  return run;
}

// Filled by position: all three members are strings, so a changed order in the struct would still
// compile but mix up the values.
DueIntegration due_integration_from_row(Row& row) {
  return DueIntegration{row.text("company_id"), row.text("id"), row.text("provider")};
}

}  // namespace

Integration integration_from_row(Row& row) {
  Integration integration;
  integration.id = row.text("id");
  integration.provider = row.text("provider");
  integration.name = row.text("name");
  integration.config_json = row.text("config_json");
  integration.active = row.flag("active");
  integration.sync_interval_minutes = row.integer("sync_interval_minutes");
  integration.last_cursor = row.optional_text("last_cursor");
  integration.last_sync_at = row.optional_text("last_sync_at");
  integration.last_status = row.optional_text("last_status");
  integration.last_note = row.optional_text("last_note");
  integration.created_at = row.text("created_at");
  return integration;
}

Result<std::vector<Integration>> list_integrations(Pool& pool, std::string_view company_id) {
  static const std::string sql =
      select_integrations("WHERE company_id = ?1 ORDER BY created_at DESC");
  return pool.fetch_all(sql, integration_from_row, company_id);
}

Result<std::optional<Integration>> get_integration(Pool& pool, std::string_view company_id,
                                                   std::string_view id) {
  static const std::string sql = select_integrations("WHERE company_id = ?1 AND id = ?2");
  return pool.fetch_optional(sql, integration_from_row, company_id, id);
}

Result<void> insert_integration(Pool& pool, std::string_view company_id,
                                const NewIntegration& integration) {
  return done_or_fail(pool.execute(
      "INSERT INTO integrations (company_id, id, provider, name, config_json, credentials_enc, "
      "active, sync_interval_minutes, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      company_id, integration.id, integration.provider, integration.name, integration.config_json,
      integration.credentials_enc, integration.active, integration.sync_interval_minutes,
      core::rfc3339_utc(integration.created_at)));
}

Result<std::int64_t> update_integration(Pool& pool, std::string_view company_id,
                                        std::string_view id, std::string_view name,
                                        std::string_view config_json, bool active,
                                        std::int64_t sync_interval_minutes) {
  // Parameters are bound by number, so company and id come first in the arguments though they
  // stand last in the SQL. Provider, credentials and the state of the last sync keep their values.
  return pool.execute(
      "UPDATE integrations SET name = ?3, config_json = ?4, active = ?5, sync_interval_minutes = "
      "?6 WHERE company_id = ?1 AND id = ?2",
      company_id, id, name, config_json, active, sync_interval_minutes);
}

Result<void> set_integration_credentials(Pool& pool, std::string_view company_id,
                                         std::string_view id, std::string_view credentials_enc) {
  return done_or_fail(
      pool.execute("UPDATE integrations SET credentials_enc = ?3 WHERE company_id = ?1 AND id = ?2",
                   company_id, id, credentials_enc));
}

Result<std::optional<std::string>> get_integration_credentials(Pool& pool,
                                                               std::string_view company_id,
                                                               std::string_view id) {
  // The result holds two optionals: the outer is empty when no row matched, the inner when the
  // column is NULL. Both end as none for the caller, while a failed query stays an error.
  auto found = pool.fetch_optional(
      "SELECT credentials_enc FROM integrations WHERE company_id = ?1 AND id = ?2",
      [](Row& row) { return row.optional_text("credentials_enc"); }, company_id, id);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string>();
  return std::move(**found);
}

Result<std::int64_t> delete_integration(Pool& pool, std::string_view company_id,
                                        std::string_view id) {
  return pool.execute("DELETE FROM integrations WHERE company_id = ?1 AND id = ?2", company_id, id);
}

Result<void> record_sync_result(Pool& pool, std::string_view company_id, std::string_view id,
                                std::optional<std::string_view> cursor, std::string_view status,
                                std::string_view note,
                                std::chrono::system_clock::time_point synced_at) {
  // COALESCE takes the stored cursor when ?3 is NULL, so a sync that ends without a new cursor
  // does not lose the place reached earlier.
  return done_or_fail(pool.execute(
      "UPDATE integrations SET last_cursor = COALESCE(?3, last_cursor), last_status = ?4, "
      "last_note = ?5, last_sync_at = ?6 WHERE company_id = ?1 AND id = ?2",
      company_id, id, cursor, status, note, core::rfc3339_utc(synced_at)));
}

Result<void> insert_integration_run(Pool& pool, std::string_view company_id,
                                    const NewIntegrationRun& run) {
  return done_or_fail(pool.execute(
      "INSERT INTO integration_runs (company_id, id, integration_id, started_at, finished_at, "
      "status, processed, skipped, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      company_id, run.id, run.integration_id, core::rfc3339_utc(run.started_at),
      core::rfc3339_utc(run.finished_at), run.status, run.processed, run.skipped, run.note));
}

Result<std::vector<IntegrationRun>> list_integration_runs(Pool& pool, std::string_view company_id,
                                                          std::string_view integration_id,
                                                          std::int64_t limit) {
  // SQLite reads a negative LIMIT as no limit, so such a `limit` returns the whole log; 0 returns
  // nothing.
  return pool.fetch_all(
      "SELECT started_at, finished_at, status, processed, skipped, note FROM integration_runs "
      "WHERE company_id = ?1 AND integration_id = ?2 ORDER BY started_at DESC LIMIT ?3",
      integration_run_from_row, company_id, integration_id, limit);
}

// With an interval of 15 the modifier becomes '+15 minutes', so a last sync at 10:00:00 is due
// from 10:15:00 on. Selecting marks nothing: an integration comes back on each call until its
// last_sync_at moves or its settings change, so failed syncs need recording too.
Result<std::vector<DueIntegration>> due_integrations(Pool& pool,
                                                     std::chrono::system_clock::time_point now) {
  // datetime() turns the stored RFC 3339 time plus the interval into SQLite's
  // own form, so `now` must be written in that form to compare as time.
  return pool.fetch_all(
      "SELECT company_id, id, provider FROM integrations WHERE active = 1 AND "
      "sync_interval_minutes > 0 AND ( last_sync_at IS NULL OR datetime(last_sync_at, '+' || "
      "sync_interval_minutes || ' minutes') <= ?1)",
      due_integration_from_row, core::sqlite_datetime(now));
}

}  // namespace brevano::storage
