// The scheduler: the server's one background job. Start-up spawns it once,
// on a thread of its own, and it runs for the life of the process as a loop
// of ticks: wait 10 seconds, then tick, read the pause, wait, tick, ...
//
// A tick does, in this order: for every company but `system`, the automatic
// recurring run (setting `recurring_auto` exactly "true") and the automatic
// reminder run (`dunning_auto` exactly "true"); then one sync of every
// integration of any company that is due. Outcomes are log lines (target
// "brevano_api::scheduler"), documents, reminders and run-log rows. No
// failure, error or exception of a step ends the tick or the loop: each is
// logged with its line and the next step runs.
//
// The pause after a tick is the setting `scheduler_interval_secs` of the
// company `default`, read after every tick: at most one leading "+" and
// digits only, else 3600; at least 60 seconds; at most kLongestPause, so
// that no value wraps into a short wait or an overflowing time.
//
// The clock, the sleep and the sync of an integration are options, so a
// test runs a tick at a time of its choosing and the loop without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

#include "api/app_state.hpp"
#include "api/connectors/sync_run.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "storage/db.hpp"
#include "storage/integrations.hpp"
#include "storage/settings_table.hpp"

namespace brevano::api {

inline constexpr std::string_view kSchedulerLogTarget = "brevano_api::scheduler";

inline constexpr std::chrono::seconds kFirstWait{10};
inline constexpr std::chrono::seconds kShortestPause{60};
// About a hundred years: far beyond any useful pause, far within what a
// sleep can count.
inline constexpr std::chrono::seconds kLongestPause{100LL * 365 * 24 * 3600};

struct SchedulerOptions {
  // The current time: which integrations are due, the times of their runs,
  // and (as a local date) the day of the recurring runs.
  core::TimeSource now = core::system_now;
  std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds pause) {
    std::this_thread::sleep_for(pause);
  };
  IntegrationSync sync = load_and_sync;
};

// The pause after a tick for a `scheduler_interval_secs` value.
std::chrono::seconds pause_for_interval(std::string_view setting);

// The company's setting (with its fallback to `default`) is exactly "true".
bool setting_is_true(storage::Pool& pool, std::string_view company_id, storage::SettingKey key);

// The company's recurring run on the options' local date: the number of
// documents generated, or the first error.
core::Result<std::uint64_t> run_due_recurring(const AppState& state, std::string_view company_id,
                                              const SchedulerOptions& options);

// One recorded sync of a due integration and its log line.
void run_scheduled_sync(const AppState& state, const storage::DueIntegration& due,
                        const SchedulerOptions& options);

// One pass of the work. Never fails and never throws.
void scheduler_tick(const AppState& state, const SchedulerOptions& options);

// The first wait, then ticks and pauses for ever. Returns only by an
// exception from `options.sleep` (a test's way to stop it).
void scheduler_loop(StateHandle state, const SchedulerOptions& options);

// Starts scheduler_loop on a thread of its own and returns at once; nothing
// waits for, stops or restarts it.
void spawn_scheduler(StateHandle state, SchedulerOptions options = {});

}  // namespace brevano::api
