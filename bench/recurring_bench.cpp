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

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/app_state.hpp"
#include "api/recurring/run.hpp"
#include "api_setup.hpp"
#include "core/clock.hpp"
#include "invoicing/recurring.hpp"
#include "relations/relation.hpp"
#include "sqlite_floor.hpp"
#include "storage/recurring.hpp"
#include "storage/relations.hpp"

namespace {

using namespace brevano;

constexpr int kTemplates = 1'000;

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

// One company with one relation and kTemplates templates due today; the
// folder goes when the program ends.
struct World {
  World() {
    relations::Relation relation;
    relation.company_id = "default";
    relation.id = "000001";
    relation.name = "Klant BV";
    bench::must(storage::SqliteRelationRepository(*db.pool).insert(relation), "add a relation");
    storage::SqliteRecurringRepository templates(*db.pool);
    for (int n = 0; n < kTemplates; ++n) {
      bench::must(templates.upsert(sample_template(n, today)), "add a template");
    }
  }

  bench::MigratedDatabase db;
  std::shared_ptr<api::AppState> state = bench::app_state(db.pool);
  core::Date today = core::today_local();
};

World& world() {
  static World w;
  return w;
}

void BM_RecurringRun1000(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    (void)w.db.pool->execute("UPDATE recurring_templates SET next_run = ?1", w.today.to_string());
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
  RawSqlite raw(w.db.path);
  std::mutex writer;  // the store's writer lock, uncontended as in the run
  bench::InvoiceCommits invoice(raw, writer, "raw-recurring", "R-");
  auto* next_run = raw.prepare(
      "UPDATE recurring_templates SET next_run = ?2, active = 1 WHERE company_id = 'default' AND "
      "id = ?1");

  const std::string issue = w.today.to_string();
  const std::string due = w.today.add_days(30).to_string();
  const std::string moved = w.today.add_months(1).to_string();
  // Ids go on across the calls the library makes, over the same database.
  static std::uint64_t serial = 0;
  for (auto _ : state) {
    bool ok = true;
    for (int n = 0; n < kTemplates && ok; ++n) {
      const auto id = fmt::format("raw{:029x}", ++serial);
      const auto template_id = fmt::format("{:04}", n + 1);
      ok = invoice.create_and_number(id, issue, due).has_value();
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
