/*
 * Runs the periodic work on one background thread: wait, do a tick, read the interval setting,
 * wait again. A tick goes through the companies one after another, running recurring invoices and
 * dunning where they are switched on, and then through the integrations that are due for a sync.
 * Failures are logged or replaced by a default at the step where they arise, so one company's
 * trouble does not hold up the next. Clock and sleep come from the options, which lets a caller
 * drive the loop without real time.
 */
#include "api/scheduler/scheduler.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/dunning/send.hpp"
#include "api/recurring/run.hpp"
#include "core/text.hpp"
#include "storage/companies.hpp"
#include "storage/settings.hpp"

namespace brevano::api {

namespace {

using core::exceptions_as_errors;

std::shared_ptr<spdlog::logger> scheduler_log() {
  const std::string target(kSchedulerLogTarget);
  // spdlog::get gives null when no logger of this name is registered. The clone then shares the
  // default logger's sinks under the scheduler's name; it is not registered, so a later call makes
  // another.
  if (auto logger = spdlog::get(target)) return logger;
  return spdlog::default_logger()->clone(target);
}

// A setting read that throws counts as its default, like one that fails.
bool switched_on(const AppState& state, std::string_view company_id, storage::SettingKey key) {
  auto on = exceptions_as_errors(
      [&]() -> core::Result<bool> { return setting_is_true(*state.pool, company_id, key); });
  return on.value_or(false);
}

// The two steps do not depend on each other: a failed recurring run is logged and dunning still
// goes ahead. A count of zero logs nothing, which keeps idle ticks out of the log.
void run_company_steps(const AppState& state, std::string_view company_id,
                       const SchedulerOptions& options, spdlog::logger& log) {
  if (switched_on(state, company_id, "recurring_auto")) {
    const auto count =
        exceptions_as_errors([&] { return run_due_recurring(state, company_id, options); });
    if (!count) {
      log.warn("scheduler: herhaalfacturen voor {} faalden: {}", company_id, count.error().debug());
    } else if (*count > 0) {
      log.info("scheduler: {} herhaalfactu(u)r(en) gegenereerd voor {}", *count, company_id);
    }
  }
  if (switched_on(state, company_id, "dunning_auto")) {
    const auto sent = exceptions_as_errors([&] { return run_auto_dunning(state, company_id); });
    if (!sent) {
      log.warn("scheduler: aanmaningen voor {} faalden: {}", company_id, sent.error().debug());
    } else if (*sent > 0) {
      log.info("scheduler: {} aanmaning(en) verstuurd voor {}", *sent, company_id);
    }
  }
}

// Read again after every tick, so a changed interval takes effect without a restart. It is one
// setting for the whole scheduler, stored under "default" and not per company.
std::chrono::seconds pause_after_tick(const AppState& state) {
  constexpr storage::SettingKey kInterval = "scheduler_interval_secs";
  auto setting = exceptions_as_errors([&]() -> core::Result<std::string> {
    return storage::get_setting(*state.pool, "default", kInterval);
  });
  return pause_for_interval(setting.value_or(std::string(kInterval.fallback())));
}

}  // namespace

// Text that is not a number counts as 3600 seconds. Clamping is done on the unsigned value, before
// the cast: "18446744073709551615" becomes the longest pause, where casting first would turn it
// into -1. A setting of "0" gives the shortest pause, so the loop cannot spin.
std::chrono::seconds pause_for_interval(std::string_view setting) {
  const std::uint64_t seconds = core::parse_u64(setting).value_or(3600);
  const auto longest = static_cast<std::uint64_t>(kLongestPause.count());
  const auto shortest = static_cast<std::uint64_t>(kShortestPause.count());
  return std::chrono::seconds{static_cast<std::int64_t>(std::clamp(seconds, shortest, longest))};
}

bool setting_is_true(storage::Pool& pool, std::string_view company_id, storage::SettingKey key) {
  // Only the exact text "true" switches a setting on; "True" or "1" leaves it off.
  return storage::get_setting(pool, company_id, key) == "true";
}

core::Result<std::uint64_t> run_due_recurring(const AppState& state, std::string_view company_id,
                                              const SchedulerOptions& options) {
  // The date is passed as a function on the options' clock, so the run asks for it when it needs
  // it and not once at the start of the tick.
  auto items = run_recurring_templates(state, company_id,
                                       [&options] { return core::local_date(options.now()); });
  if (!items) return core::fail(items.error());
  return items->size();
}

void run_scheduled_sync(const AppState& state, const storage::DueIntegration& due,
                        const SchedulerOptions& options) {
  const auto run = run_sync(state, due.company_id, due.id, options.sync, options.now);
  const auto log = scheduler_log();
  // The outcome goes only to the log and not to the caller, so a failed sync does not keep the
  // tick from the next integration.
  if (!run.outcome) {
    log->warn("scheduler: {} sync {}/{} faalde: {}", due.provider, due.company_id, due.id,
              run.outcome.error().debug());
  } else if (run.outcome->processed > 0) {
    log->info("scheduler: {} sync {}/{}: {}", due.provider, due.company_id, due.id,
              run.outcome->note);
  }
}

void scheduler_tick(const AppState& state, const SchedulerOptions& options) {
  const auto log = scheduler_log();
  // An unreadable company list skips the company steps, not the syncs.
  auto companies = exceptions_as_errors([&] { return storage::list_company_ids(*state.pool); });
  for (const auto& company_id : companies.value_or(std::vector<std::string>{})) {
    run_company_steps(state, company_id, options, *log);
  }

  auto due = exceptions_as_errors([&] {
    // Taken after the company steps, which can run long, so an integration that fell due in the
    // meantime is synced in this tick.
    const auto now = options.now();
    return storage::due_integrations(*state.pool, now);
  });
  if (!due) return;
  for (const auto& integration : *due) run_scheduled_sync(state, integration, options);
}

// Waits before the first tick and then never returns. The pause starts when a tick ends, so with a
// 3600-second setting and a tick of ten minutes, ticks start 70 minutes apart.
void scheduler_loop(StateHandle state, const SchedulerOptions& options) {
  options.sleep(kFirstWait);
  while (true) {
    const auto ticked = exceptions_as_errors([&]() -> core::Result<void> {
      scheduler_tick(*state, options);
      return {};
    });
    if (!ticked) {
      // Each step catches its own failures, so nothing should arrive here;
      // should it, the loop still lives on to the next tick.
      (void)exceptions_as_errors([&]() -> core::Result<void> {
        // Logging is guarded as well, because an exception that escapes a thread's function ends
        // the whole process.
        scheduler_log()->error("scheduler: ronde afgebroken: {}", ticked.error().debug());
        return {};
      });
    }
    options.sleep(pause_after_tick(*state));
  }
}

// The thread is detached, so nothing can join or stop it. The lambda owns the handle and the
// options, which the loop uses by reference, and so keeps both alive for as long as the loop runs.
void spawn_scheduler(StateHandle state, SchedulerOptions options) {
  std::thread([state = std::move(state), options = std::move(options)] {
    scheduler_loop(state, options);
  }).detach();
}

}  // namespace brevano::api
