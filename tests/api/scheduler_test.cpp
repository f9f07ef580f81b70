// The scheduler driven by hand: its ticks on a fresh database at a time of
// the test's choosing (with a real SMTP server on 127.0.0.1 for the
// reminders and a captured log), the pause rule, and the loop with a sleep
// that returns at once.
#include "api/scheduler/scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "core/clock.hpp"
#include "invoicing/recurring.hpp"
#include "net/log_capture.hpp"
#include "storage/companies.hpp"
#include "storage/dunning_seed.hpp"
#include "storage/integrations.hpp"
#include "storage/recurring.hpp"
#include "support/smtp_server.hpp"

namespace brevano::api {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using testing::ApiTest;

// The middle part of a captured log line, between level and message: info("x") builds
// "info|brevano_api::scheduler|x". Comparing whole lines therefore checks the level and the log
// target as well as the text.
constexpr std::string_view kLogged = "|brevano_api::scheduler|";

std::string info(std::string_view message) {
  return "info" + std::string(kLogged) + std::string(message);
}
std::string warning(std::string_view message) {
  return "warning" + std::string(kLogged) + std::string(message);
}

// A literal that does not parse is recorded as a failure and the epoch is returned, so the caller
// goes on. EXPECT is used because a fatal ASSERT cannot return from a function with a result.
system_clock::time_point utc(std::string_view rfc3339) {
  const auto parsed = core::parse_rfc3339(rfc3339);
  EXPECT_TRUE(parsed) << rfc3339;
  return parsed.value_or(system_clock::time_point{});
}

TEST(SchedulerPause, IntervalSettingReadAsUnsignedWithFloorAndClamp) {
  struct Case {
    std::string setting;
    std::chrono::seconds pause;
  };
  // Three outcomes are told apart. A number under 60 is raised to 60 seconds, so "30" waits 60.
  // Text that is not an unsigned number, padded text included, falls back to 3600, while one
  // leading plus sign is accepted. 18446744073709551615 is the largest unsigned 64-bit value and
  // still reads, so it is clamped to kLongestPause; one more no longer fits and counts as
  // unreadable, giving 3600.
  const Case cases[] = {
      {"0", 60s},
      {"30", 60s},
      {"60", 60s},
      {"61", 61s},
      {"+120", 120s},
      {"3600", 3600s},
      {" 120", 3600s},
      {"120 ", 3600s},
      {"-5", 3600s},
      {"+", 3600s},
      {"", 3600s},
      {"abc", 3600s},
      {"1e3", 3600s},
      {"++5", 3600s},
      {"18446744073709551615", kLongestPause},
      {"18446744073709551616", 3600s},
  };
  // The quotes in the message keep the empty setting and the padded ones recognisable when a case
  // fails.
  for (const auto& c : cases) {
    EXPECT_EQ(pause_for_interval(c.setting), c.pause) << "'" << c.setting << "'";
  }
  // The clamp leaves room for a sleep to add it to any steady clock reading.
  EXPECT_LT(kLongestPause, std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::duration::max() / 2));
}

// Gives each test three companies, each with a relation 000001, and a clock the test moves by
// assigning now_. Helpers store templates and integrations, and read the results back as joined
// text so that one comparison covers a whole row.
class SchedulerTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // In this order, which is also the order of their ids: the failing
    // company comes first, so the tick must go on past it.
    for (const char* company : {"acme", "default", "system"}) {
      // The pool comes from the base SetUp, so that call has to stay first. The companies must
      // exist before the relations below are added to them.
      ASSERT_TRUE(storage::ensure_company(*pool_, company, company));
    }
    // Reminder levels are seeded for `default` alone, the company whose overdue invoice the first
    // tick test expects to be reminded.
    ASSERT_TRUE(storage::seed_dunning_defaults(*pool_, "default"));
    auto relation = relation_of("default", "000001", "Klant BV");
    relation.email = "klant@example.com";
    add_relation(relation);
    add_relation("acme", "000001");
    add_relation("system", "000001");
    start(/*single_user=*/true);
  }

  // The clock lambda reads now_ through `this` at each call, so options built before a test
  // changes now_ still follow it. The result is a copy, which lets a test replace `sync` or
  // `sleep` without touching other calls. The default sleep fails the test, because waiting
  // belongs to the loop and not to a tick.
  SchedulerOptions options() {
    SchedulerOptions made;
    made.now = [this] { return now_; };
    made.sleep = [](std::chrono::seconds) { ADD_FAILURE() << "a tick does not sleep"; };
    return made;
  }

  // A monthly template of relation 000001 due on `next_run`.
  void add_template(std::string_view company, std::string_view id, core::Date next_run,
                    std::string_view quantity = "1") {
    // The quantity is kept as text, so a template with a quantity that is no number can be stored
    // here and fail only when its invoice is generated. A failed ASSERT in this helper leaves the
    // helper, not the test that called it.
    invoicing::RecurringTemplate tmpl;
    tmpl.company_id = company;
    tmpl.id = id;
    tmpl.relation_id = "000001";
    tmpl.title = "Hosting";
    tmpl.start_date = next_run;
    tmpl.next_run = next_run;
    invoicing::InvoiceLine line;
    line.line_nr = 1;
    line.description = "Hosting";
    line.quantity = quantity;
    line.unit_price = "10.00";
    tmpl.lines.push_back(line);
    ASSERT_TRUE(storage::SqliteRecurringRepository(*pool_).upsert(tmpl));
  }

  // No last sync is set, which makes a new active integration with a positive interval due at the
  // first tick. A test that needs it to wait sets last_sync_at itself afterwards.
  void add_integration(std::string_view company, std::string_view id, std::string_view provider,
                       std::int64_t interval, bool active = true) {
    storage::NewIntegration integration;
    integration.id = id;
    integration.provider = provider;
    integration.name = std::string(id);
    integration.active = active;
    integration.sync_interval_minutes = interval;
    integration.created_at = utc("2025-01-01T00:00:00Z");
    ASSERT_TRUE(storage::insert_integration(*pool_, company, integration));
  }

  // The run log as "company|integration|status|processed|skipped|note|started|finished".
  std::vector<std::string> runs() {
    // In SQL, joining text with NULL gives NULL for the whole string, so the nullable note is
    // replaced by the word NULL. Ordering by rowid returns the runs in the order they were
    // recorded.
    auto rows = pool_->fetch_all(
        "SELECT company_id || '|' || integration_id || '|' || status || '|' || processed || '|' "
        "|| skipped || '|' || ifnull(note, 'NULL') || '|' || started_at || '|' || finished_at "
        "FROM integration_runs ORDER BY rowid",
        [](storage::Row& row) { return row.text_at(0); });
    EXPECT_TRUE(rows);
    return rows.value_or(std::vector<std::string>{});
  }
  // The integration's "cursor|status|note|last sync".
  std::string last_sync(std::string_view id) {
    // Each nullable column is spelled out as NULL, which keeps a missing value apart from an empty
    // one. The lookup is by id alone, so a test must not give two companies an integration with
    // the same id.
    auto row = pool_->fetch_one(
        "SELECT ifnull(last_cursor, 'NULL') || '|' || ifnull(last_status, 'NULL') || '|' || "
        "ifnull(last_note, 'NULL') || '|' || ifnull(last_sync_at, 'NULL') FROM integrations "
        "WHERE id = ?1",
        [](storage::Row& row) { return row.text_at(0); }, id);
    EXPECT_TRUE(row) << id;
    return row.value_or("");
  }

  // Starts at the real time and then stands still until a test changes it. Tests that compare
  // exact timestamps assign a fixed instant first.
  system_clock::time_point now_ = system_clock::now();
};

TEST_F(SchedulerTest, ATickGeneratesRemindsAndLogsPerCompany) {
  // The server has to be listening before use_smtp is given its port.
  brevano::testing::SmtpTestServer smtp;
  ASSERT_TRUE(smtp.ready()) << smtp.failure();
  use_smtp(smtp.port());
  // Switched on for `default`; acme follows it, having no rows of its own.
  set("default", "recurring_auto", "true");
  set("default", "dunning_auto", "true");

  // Each date below is derived from the scheduler's own clock, so the test gives the same result
  // on whatever day it runs.
  const auto today = core::local_date(now_);
  // Three cases in one tick: `default` has a template three days late, acme one whose quantity
  // "veel" is not a number, and `system` one that is due but is expected to be passed over without
  // a log line.
  add_template("default", "0001", today.add_days(-3));
  add_template("acme", "0001", today, "veel");
  add_template("system", "0001", today);
  auto overdue = sample_document("default", "overdue", invoicing::DocKind::Invoice, "2024-0001");
  overdue.status = invoicing::InvoiceStatus::Sent;
  // Overdue for the first level only (7 days), not yet for the second (21).
  overdue.issue_date = today.add_days(-30);
  // Ten days overdue lies between the two levels: 10 is at least 7 but less than 21, so exactly
  // one reminder is expected.
  overdue.due_date = today.add_days(-10);
  add_document(overdue);

  brevano::testing::LogCapture log{std::string(kSchedulerLogTarget)};
  scheduler_tick(*state_, options());

  // The order matters: the recurring step has gone through the companies before the reminder step
  // reports. acme's warning comes first and `default` still gets its invoice, so one company's
  // failure does not end the step.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             warning("scheduler: herhaalfacturen voor acme faalden: "
                                     "Validation(\"error.invoice.invalid_quantity\")"),
                             info("scheduler: 1 herhaalfactu(u)r(en) gegenereerd voor default"),
                             info("scheduler: 1 aanmaning(en) verstuurd voor default"),
                         }));
  // The invoice carries the day of the tick, not the missed due day, and is left as a draft.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE company_id = 'default' AND issue_date = '" +
                  today.to_string() + "' AND status = 'draft'"),
            1);
  // The next run is counted from the missed date, not from today: a template due on 7 March and
  // run on 10 March is next due on 7 April. A late tick therefore does not shift the schedule.
  EXPECT_EQ(count("SELECT COUNT(*) FROM recurring_templates WHERE company_id = 'default' AND "
                  "next_run = '" +
                  today.add_days(-3).add_months(1).to_string() + "'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dunning_log WHERE company_id = 'default' AND invoice_id "
                  "= 'overdue' AND level_ordinal = 1 AND channel = 'email'"),
            1);
  EXPECT_EQ(smtp.messages().size(), 1u);
  // Neither the failing company nor `system` generated anything.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE company_id <> 'default'"), 0);

  // The next tick finds nothing due and nothing more to remind: no lines.
  brevano::testing::LogCapture quiet{std::string(kSchedulerLogTarget)};
  // A template that failed keeps its due date, so acme's would log its warning again and the
  // capture would not stay empty.
  exec("DELETE FROM recurring_templates WHERE company_id = 'acme'");
  scheduler_tick(*state_, options());
  EXPECT_EQ(quiet.lines(), std::vector<std::string>{});
  // Still the one message of the first tick: the same level is not sent twice for an invoice.
  EXPECT_EQ(smtp.messages().size(), 1u);
}

TEST_F(SchedulerTest, OnlyTheExactTextTrueSwitchesAStepOn) {
  struct Case {
    std::optional<std::string> own;
    std::optional<std::string> fallback;
    bool on;
  };
  // The company's own row wins whenever it exists, even when it is empty or "false"; the row of
  // `default` counts only when there is none. So "" with a fallback of "true" is off, while no row
  // with the same fallback is on.
  const Case cases[] = {
      {"true", std::nullopt, true},
      {"True", std::nullopt, false},
      {"TRUE", std::nullopt, false},
      {"1", std::nullopt, false},
      {" true", std::nullopt, false},
      {"true ", std::nullopt, false},
      {std::nullopt, "true", true},
      {std::nullopt, "yes", false},
      {"false", "true", false},
      {"", "true", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Clears the key for all companies, because a row left by the previous case would decide the
    // next one.
    exec("DELETE FROM settings WHERE key = 'recurring_auto'");
    if (c.own) set("acme", "recurring_auto", *c.own);
    if (c.fallback) set("default", "recurring_auto", *c.fallback);
    EXPECT_EQ(setting_is_true(*pool_, "acme", "recurring_auto"), c.on)
        << c.own.value_or("-") << " / " << c.fallback.value_or("-");
  }
}

TEST_F(SchedulerTest, ADueDatePastTheCalendarFailsItsTemplateWithAWarning) {
  set("default", "recurring_auto", "true");
  const auto today = core::local_date(now_);
  add_template("default", "0001", today);
  // The largest signed 64-bit number, written directly with SQL after the template was stored with
  // an ordinary term. Adding that many days must be reported as an error instead of overflowing.
  exec("UPDATE recurring_templates SET payment_term_days = 9223372036854775807");
  brevano::testing::LogCapture log{std::string(kSchedulerLogTarget)};
  scheduler_tick(*state_, options());
  EXPECT_EQ(log.lines(), std::vector<std::string>{warning(
                             "scheduler: herhaalfacturen voor default faalden: Internal(due date "
                             "9223372036854775807 days after " +
                             today.to_string() + " is past the last supported date)")});
  // A failure leaves nothing half done: no invoice exists and the template's next run has not
  // moved, so it stays due.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recurring_templates WHERE next_run = '" +
                  today.to_string() + "'"),
            1);
}

TEST_F(SchedulerTest, DueIntegrationsOfEveryCompanyAreSyncedAndRecorded) {
  // Never synced, hence due at once. The cursor set next gives the failed run something it must
  // leave alone. The two integrations after it, one inactive and one with interval 0, must not
  // appear in the run log at all.
  add_integration("system", "shop", "shopify", 60);
  exec("UPDATE integrations SET last_cursor = 'c-1' WHERE id = 'shop'");
  add_integration("default", "off", "stripe", 60, /*active=*/false);
  add_integration("default", "never", "stripe", 0);
  // Capitalised: no connector serves it, and nothing leaves the machine.
  add_integration("acme", "later", "Mollie", 240);
  // With an interval of 240 minutes, a last sync at 10:00:00 makes this one due at 14:00:00
  // exactly. The first tick runs one second earlier and must pass it by.
  exec("UPDATE integrations SET last_sync_at = '2025-06-01T10:00:00+00:00' WHERE id = 'later'");

  brevano::testing::LogCapture log{std::string(kSchedulerLogTarget)};
  now_ = utc("2025-06-01T13:59:59Z");
  scheduler_tick(*state_, options());
  // The shop has no address: a failed run, recorded, nothing sent.
  EXPECT_EQ(runs(),
            std::vector<std::string>{"system|shop|error|0|0|error.connector.base_url_required|"
                                     "2025-06-01T13:59:59+00:00|2025-06-01T13:59:59+00:00"});
  // A failed run also sets the last sync time, so the integration waits its full interval before
  // the next attempt. The cursor "c-1" is kept.
  EXPECT_EQ(last_sync("shop"),
            "c-1|error|error.connector.base_url_required|2025-06-01T13:59:59+00:00");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{warning("scheduler: shopify sync system/shop faalde: "
                                             "Validation(\"error.connector.base_url_required\")")});

  // 240 minutes after its last sync, the Mollie integration is due; the
  // shop waits its hour again.
  now_ = utc("2025-06-01T14:00:00Z");
  // The shop last ran at 13:59:59 and is next due at 14:59:59, so this tick adds one run and not
  // two.
  scheduler_tick(*state_, options());
  const auto recorded = runs();
  // Fatal on purpose, since the next line indexes the second element.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1],
            "acme|later|error|0|0|error.connector.not_implemented|2025-06-01T14:00:00+00:00|"
            "2025-06-01T14:00:00+00:00");

  // An integration deleted after the due query: its NotFound in the note.
  run_scheduled_sync(*state_, {.company_id = "acme", .id = "gone", .provider = "woocommerce"},
                     options());
  // The run is recorded although no integration row with this id exists, and its provider in the
  // log line comes from the argument passed in.
  EXPECT_EQ(runs().back(),
            "acme|gone|error|0|0|NotFound { entity: \"Integration\", id: \"gone\" }|"
            "2025-06-01T14:00:00+00:00|2025-06-01T14:00:00+00:00");
  EXPECT_EQ(log.lines().back(),
            warning("scheduler: woocommerce sync acme/gone faalde: NotFound { entity: "
                    "\"Integration\", id: \"gone\" }"));
}

TEST_F(SchedulerTest, SyncReportsAreRecordedAndAThrowingSyncIsOneFailure) {
  add_integration("default", "a-boom", "shopify", 60);
  add_integration("default", "b-three", "woocommerce", 60);
  add_integration("default", "c-none", "stripe", 60);
  exec("UPDATE integrations SET last_cursor = 'old'");
  auto with_sync = options();
  with_sync.sync = [this](const AppState&, std::string_view,
                          std::string_view id) -> core::Result<SyncReport> {
    // Moving the clock inside the sync shows that it is read both before and after: the first run
    // starts at 12:00:00 and finishes at 12:00:01.500, which is also the start of the second.
    now_ += 1500ms;  // the sync takes its time
    if (id == "a-boom") throw std::runtime_error("kapot");
    // The returned cursor replaces "old". The report below has none, and then the stored cursor
    // stays as it was.
    if (id == "b-three") return SyncReport{3, 1, "3 orders", "2025-06-01T09:00:00"};
    return SyncReport{0, 2, "0 betaling(en)", std::nullopt};
  };
  now_ = utc("2025-06-01T12:00:00Z");
  brevano::testing::LogCapture log{std::string(kSchedulerLogTarget)};
  scheduler_tick(*state_, with_sync);

  auto recorded = runs();
  // Sorting frees the comparison from the order of the rows, but the timestamps still fix the
  // order of the syncs, each starting when the one before it finished.
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{
                          "default|a-boom|error|0|0|Internal(kapot)|"
                          "2025-06-01T12:00:00+00:00|2025-06-01T12:00:01.500+00:00",
                          "default|b-three|ok|3|1|3 orders|"
                          "2025-06-01T12:00:01.500+00:00|2025-06-01T12:00:03+00:00",
                          "default|c-none|ok|0|2|0 betaling(en)|"
                          "2025-06-01T12:00:03+00:00|2025-06-01T12:00:04.500+00:00",
                      }))
      << "runs in the order of the due query, which here is the ids'";
  EXPECT_EQ(last_sync("a-boom"), "old|error|Internal(kapot)|2025-06-01T12:00:01.500+00:00");
  EXPECT_EQ(last_sync("b-three"), "2025-06-01T09:00:00|ok|3 orders|2025-06-01T12:00:03+00:00");
  EXPECT_EQ(last_sync("c-none"), "old|ok|0 betaling(en)|2025-06-01T12:00:04.500+00:00");
  auto lines = log.lines();
  std::sort(lines.begin(), lines.end());
  // The run of c-none succeeded with nothing processed and gets no log line, though it is in the
  // run log with its two skipped items.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       info("scheduler: woocommerce sync default/b-three: 3 orders"),
                       warning("scheduler: shopify sync default/a-boom faalde: Internal(kapot)"),
                   }));
}

TEST_F(SchedulerTest, TheLoopWaitsFirstThenTicksAndPausesWhateverFails) {
  set("default", "recurring_auto", "true");
  set("default", "scheduler_interval_secs", "+120");
  add_template("default", "0001", core::local_date(now_));
  // An interval of one minute is shorter than the pause between the two ticks, so this integration
  // is due and fails in both.
  add_integration("default", "boom", "shopify", 1);
  std::vector<std::chrono::seconds> slept;
  auto loop_options = options();
  loop_options.sync = [](const AppState&, std::string_view,
                         std::string_view) -> core::Result<SyncReport> {
    throw std::runtime_error("kapot");
  };
  // The loop has no end of its own here, so the third call throws to leave it. An exception from a
  // sync is absorbed by the tick, while one from the sleep reaches the caller.
  loop_options.sleep = [&](std::chrono::seconds pause) {
    slept.push_back(pause);
    // The first wait is over before any tick.
    if (slept.size() == 1) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 0);
    }
    // Changed while the loop is waiting, to show that the setting is read again before each pause.
    // The new value 5 is below the floor and becomes 60 seconds.
    if (slept.size() == 2) set("default", "scheduler_interval_secs", "5");
    // The interval passes between ticks.
    now_ += pause;
    if (slept.size() == 3) throw std::runtime_error("stop");
  };
  EXPECT_THROW(scheduler_loop(state_, loop_options), std::runtime_error);
  // The first wait is a fixed 10 seconds, whatever the setting says. "+120" then gives 120 after
  // the first tick, and "5" gives 60 after the second.
  EXPECT_EQ(slept, (std::vector<std::chrono::seconds>{10s, 120s, 60s}));
  // Two ticks but one invoice, because the first moved the template a month on. The failing sync,
  // in contrast, is recorded twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM invoices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM integration_runs WHERE note = 'Internal(kapot)'"), 2);
}

}  // namespace
}  // namespace brevano::api
