// One sync run of one integration as the scheduler and a manual sync record
// it: the time before loading, the load and sync (the connectors' step), the
// time after, then the outcome written to the integration and to the run
// log.
//
// The connectors' step is `load_and_sync`: it loads the integration afresh
// (provider, stored cursor, configuration, decrypted credentials) and runs
// the provider's connector to its end. The manual sync and the scheduler
// both run it through run_sync.
//
// Runs of one integration never overlap: run_sync holds the integration's
// lock (AppState::sync_locks) from the load to the recording. Everything
// here may wait on an outside peer: call it from the scheduler's thread or
// the peer lane. Safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/result.hpp"

namespace brevano::api {

// What a sync that walked its whole list reports.
struct SyncReport {
  std::uint32_t processed = 0;
  std::uint32_t skipped = 0;
  std::string note;
  // The cursor to store for the next run; none keeps the stored one.
  std::optional<std::string> cursor;
};

// Loads the integration (company, id) afresh and syncs it.
using IntegrationSync = std::function<core::Result<SyncReport>(
    const AppState& state, std::string_view company_id, std::string_view integration_id)>;

// Loads the integration (company, id) afresh (provider, stored cursor,
// configuration, decrypted credentials) and runs its provider's sync to its
// end, answering the provider's report. NotFound "Integration" when the
// company has no such integration, Storage when it cannot be read,
// Validation "error.connector.not_implemented" for a provider without a
// connector, and the run's own errors.
core::Result<SyncReport> load_and_sync(const AppState& state, std::string_view company_id,
                                       std::string_view integration_id);

// The note of a failed run: a Validation error's key, any other error's
// debug text.
std::string error_note(const core::DomainError& error);

struct SyncRun {
  std::chrono::system_clock::time_point started_at;
  std::chrono::system_clock::time_point finished_at;
  core::Result<SyncReport> outcome;
};

// One run with `sync` (an exception inside it counts as an Internal error),
// recorded: the integration's last cursor (only a report's, when it has
// one), status ("ok" or "error"), note and sync time (`finished_at`), and a
// new run-log row. Either write may fail without a trace: the run's outcome
// is what the caller reports.
SyncRun run_sync(const AppState& state, std::string_view company_id,
                 std::string_view integration_id, const IntegrationSync& sync,
                 const core::TimeSource& now);

}  // namespace brevano::api
