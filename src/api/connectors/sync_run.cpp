/*
 * Carries out one sync from lock to log, for the manual route and the scheduler alike. The sync
 * function is passed in, normally load_and_sync, which loads the integration and hands it to its
 * provider's connector. Whatever comes out, a report, an error or an exception, becomes one
 * outcome, which is written to the integration and to the run log and then returned.
 */
#include "api/connectors/sync_run.hpp"

#include <utility>

#include "api/connectors/engine.hpp"
#include "core/ids.hpp"
#include "storage/integrations.hpp"

namespace brevano::api {

using core::DomainError;

core::Result<SyncReport> load_and_sync(const AppState& state, std::string_view company_id,
                                       std::string_view integration_id) {
  auto connector = load_connector(state, company_id, integration_id);
  if (!connector) return core::fail(connector.error());
  return sync_integration(connector->provider, *connector);
}

// Validation errors carry a text meant for users; the other kinds are noted in their debug form.
std::string error_note(const DomainError& error) {
  if (error.kind() == DomainError::Kind::Validation) return error.text();
  return error.debug();
}

SyncRun run_sync(const AppState& state, std::string_view company_id,
                 std::string_view integration_id, const IntegrationSync& sync,
                 const core::TimeSource& now) {
  // Held until the function returns, so a second run of the same integration waits until this one
  // has stored its cursor, then loads the integration afresh.
  const auto guard = state.sync_locks->lock({company_id, integration_id});
  const auto started_at = now();
  auto outcome =
      core::exceptions_as_errors([&] { return sync(state, company_id, integration_id); });
  SyncRun run{.started_at = started_at, .finished_at = now(), .outcome = std::move(outcome)};

  // A failed run is logged with zero counts, even if some items were imported before the error.
  storage::NewIntegrationRun row{
      .id = core::new_uuid_hex(),
      .integration_id = std::string(integration_id),
      .started_at = run.started_at,
      .finished_at = run.finished_at,
      .status = run.outcome ? "ok" : "error",
      .processed = run.outcome ? run.outcome->processed : 0,
      .skipped = run.outcome ? run.outcome->skipped : 0,
      .note = run.outcome ? run.outcome->note : error_note(run.outcome.error()),
  };
  std::optional<std::string_view> cursor;
  // A view into `run.outcome`, which must stay in place until the write below is done. A failed
  // run passes no cursor.
  if (run.outcome && run.outcome->cursor) cursor = *run.outcome->cursor;
  // Best effort: the outcome is reported whether or not it could be written.
  (void)core::exceptions_as_errors([&] {
    // The two writes are wrapped separately, so a failure of this one does not keep the run out of
    // the log. `note` was filled above in either case, so reading it is allowed.
    return storage::record_sync_result(*state.pool, company_id, integration_id, cursor, row.status,
                                       *row.note, run.finished_at);
  });
  (void)core::exceptions_as_errors(
      [&] { return storage::insert_integration_run(*state.pool, company_id, row); });
  return run;
}

}  // namespace brevano::api
