// The recurring run of one company with 1,000 due `auto_send` templates:
// 1,000 invoices created, numbered and their templates moved on, through
// the same function the run endpoint and the scheduler use.
//
// Beside it the floor: the same commits per template run directly through
// the sqlite3 C API under the same in-process writer lock (the document with
// its line; the counter draw; the numbered document with its line written
// again; the template's next run). Target: the run within 1.5x of the floor.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/app_state.hpp"
#include "api/recurring/run.hpp"
#include "core/clock.hpp"
#include "invoicing/recurring.hpp"
#include "raw_sqlite.hpp"
#include "relations/relation.hpp"
#include "storage/db.hpp"
#include "storage/migrations.hpp"
#include "storage/recurring.hpp"
#include "storage/relations.hpp"

namespace {

using namespace brevano;

constexpr int kTemplates = 1'000;

struct World {
  std::filesystem::path dir;
  std::shared_ptr<storage::Pool> pool;
  std::shared_ptr<api::AppState> state;
  core::Date today;
};

std::filesystem::path g_world_dir;

void remove_world_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(g_world_dir, ignored);
}

invoicing::RecurringTemplate sample_template(int n, core::Date next_run) {
  invoicing::RecurringTemplate tmpl;
  tmpl.company_id = "default";
  tmpl.id = fmt::format("{:04}", n + 1);
  tmpl.relation_id = "000001";
  tmpl.title = "Abonnement " + std::to_string(n);
  tmpl.start_date = next_run;
  tmpl.next_run = next_run;
  tmpl.auto_send = true;
  tmpl.lines.push_back(invoicing::InvoiceLine{
      .line_nr = 1,
      .line_type = invoicing::LineType::Item,
      .description = "Hosting",
      .quantity = "1",
      .unit = "mnd",
      .unit_price = "25.00",
      .vat = invoicing::VatTreatment::Standard,
      .discount_pct = std::nullopt,
      .catalog_item_id = std::nullopt,
  });
  return tmpl;
}

World* make_world() {
  auto* made = new World;  // lives until the process ends
  auto& w = *made;
  std::string pattern = (std::filesystem::temp_directory_path() / "brevano-bench-XXXXXX").string();
  w.dir = mkdtemp(pattern.data());
  g_world_dir = w.dir;
  std::atexit(remove_world_dir);
  w.pool = *storage::Pool::open((w.dir / "brevano.db").string());
  (void)storage::run_migrations(*w.pool);
  relations::Relation relation;
  relation.company_id = "default";
  relation.id = "000001";
  relation.name = "Klant BV";
  (void)storage::SqliteRelationRepository(*w.pool).insert(relation);
  w.today = core::today_local();
  storage::SqliteRecurringRepository templates(*w.pool);
  for (int n = 0; n < kTemplates; ++n) (void)templates.upsert(sample_template(n, w.today));

  w.state = std::make_shared<api::AppState>();
  w.state->pool = w.pool;
  w.state->login_limiter = std::make_shared<http::RateLimiter>(5, 900);
  w.state->heavy_limiter = std::make_shared<http::RateLimiter>(20, 300);
  w.state->secret_key = std::make_shared<const auth::SecretKey>();
  w.state->started_at = std::chrono::system_clock::now();
  return made;
}

World& world() {
  static World* const made = make_world();
  return *made;
}

void BM_RecurringRun1000(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    (void)w.pool->execute("UPDATE recurring_templates SET next_run = ?1", w.today.to_string());
    state.ResumeTiming();
    auto items = api::run_recurring_templates(*w.state, "default", [&] { return w.today; });
    if (!items || items->size() != kTemplates) {
      state.SkipWithError(items ? "not every template was generated" : "run failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTemplates);
}
BENCHMARK(BM_RecurringRun1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// --- the floor: the same commits through the C API ---------------------------

using bench::bind_text;
using bench::RawSqlite;

void BM_RecurringCommits1000_Sqlite(benchmark::State& state) {
  auto& w = world();
  RawSqlite raw((w.dir / "brevano.db").string());
  std::mutex writer;  // the store's writer lock, uncontended as in the run
  auto* insert_doc = raw.prepare(
      "INSERT INTO invoices (company_id, id, kind, number, source_id, relation_id, issue_date, "
      "due_date, currency, reference, notes, discount_pct, oss_country, status, "
      "prices_include_vat) VALUES ('default', ?1, 'invoice', NULL, NULL, '000001', ?2, ?3, "
      "'EUR', NULL, NULL, NULL, NULL, 'draft', 0)");
  auto* insert_line = raw.prepare(
      "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, line_type, description, "
      "quantity, unit, unit_price, vat, discount_pct, catalog_item_id) VALUES ('default', ?1, 1, "
      "'item', 'Hosting', '1', 'mnd', '25.00', 'standard', NULL, NULL)");
  auto* raise = raw.prepare(
      "INSERT INTO sequences (company_id, name, current) VALUES ('default', 'raw-recurring', 1) "
      "ON CONFLICT(company_id, name) DO UPDATE SET current = current + 1");
  auto* read = raw.prepare(
      "SELECT current FROM sequences WHERE company_id = 'default' AND name = 'raw-recurring'");
  auto* update_doc = raw.prepare(
      "UPDATE invoices SET number = ?2, relation_id = '000001', issue_date = ?3, due_date = ?4, "
      "currency = 'EUR', reference = NULL, notes = NULL, status = 'sent', prices_include_vat = 0, "
      "kind = 'invoice', source_id = NULL, discount_pct = NULL, oss_country = NULL WHERE "
      "company_id = 'default' AND id = ?1");
  auto* delete_lines =
      raw.prepare("DELETE FROM invoice_lines WHERE company_id = 'default' AND invoice_id = ?1");
  auto* next_run = raw.prepare(
      "UPDATE recurring_templates SET next_run = ?2, active = 1 WHERE company_id = 'default' AND "
      "id = ?1");

  const auto transaction = [&](auto&& body) { return raw.transaction(writer, body); };
  const std::string issue = w.today.to_string();
  const std::string due = w.today.add_days(30).to_string();
  const std::string moved = w.today.add_months(1).to_string();
  std::uint64_t serial = 0;
  for (auto _ : state) {
    bool ok = true;
    for (int n = 0; n < kTemplates && ok; ++n) {
      const auto id = fmt::format("raw{:029x}", ++serial);
      const auto template_id = fmt::format("{:04}", n + 1);
      ok = transaction([&] {
        bind_text(insert_doc, 1, id);
        bind_text(insert_doc, 2, issue);
        bind_text(insert_doc, 3, due);
        bind_text(insert_line, 1, id);
        return raw.run(insert_doc) && raw.run(insert_line);
      });
      std::string number;
      ok = ok && transaction([&] {
             if (!raw.run(raise)) return false;
             if (sqlite3_step(read) != SQLITE_ROW) return false;
             number = fmt::format("R-{:04}", sqlite3_column_int64(read, 0));
             sqlite3_reset(read);
             return true;
           });
      ok = ok && transaction([&] {
             bind_text(update_doc, 1, id);
             bind_text(update_doc, 2, number);
             bind_text(update_doc, 3, issue);
             bind_text(update_doc, 4, due);
             bind_text(delete_lines, 1, id);
             bind_text(insert_line, 1, id);
             return raw.run(update_doc) && raw.run(delete_lines) && raw.run(insert_line);
           });
      if (ok) {
        std::lock_guard lock(writer);
        bind_text(next_run, 1, template_id);
        bind_text(next_run, 2, moved);
        ok = raw.run(next_run);
      }
    }
    if (!ok) {
      state.SkipWithError(sqlite3_errmsg(raw.db));
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTemplates);
}
BENCHMARK(BM_RecurringCommits1000_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
