// The catalogue CSV import and export against their floor: the same
// statements and commits run directly through the sqlite3 C API, each
// prepared once, with nothing between them. Target: within 1.5x of the floor.
// Beside them, the CSV reader alone in bytes per second (target: at least
// 100 MB/s).
//
//   import of 10,000 new rows: per row a counter draw (one transaction) and
//   the item's insert with the clearing of its three lists (one
//   transaction); the same file again: per row an existence check and the
//   item's update with the clearing of its lists (one transaction); export
//   of those 10,000 items: the item list and its three list queries, then
//   the CSV text.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog_csv.hpp"
#include "catalog/catalog_service.hpp"
#include "core/csv.hpp"
#include "sqlite_floor.hpp"
#include "storage/catalog.hpp"

namespace {

using brevano::catalog::CatalogItem;
using brevano::storage::SqliteCatalogRepository;

// Times each catalogue job on two paths over the same text: through the repository, and through
// the hand-prepared statements of Floor. Both start from import_text(); the store side parses it
// while timed, the floor side gets it already parsed by rows_as_items(). The new-import pair
// builds an empty database per iteration, while the re-import and export pairs share the one from
// filled_database(). That sharing holds because a re-import only updates, so the item count stays
// at kRows, which the checks compare against. The floor's re-import also needs the stored ids to
// follow the row order of the text.
constexpr int kRows = 10'000;
constexpr const char* kCompany = "acme";

// Dutch headers, decimal commas and a quoted description now and then, as a
// spreadsheet writes them.
std::string catalogue_csv(int rows) {
  // The column order here is a contract with rows_as_items(), which picks fields by position: 0
  // description, 1 price, 2 VAT, 3 unit, 4 kind.
  std::string csv = "omschrijving;prijs;btw;eenheid;soort\n";
  for (int n = 0; n < rows; ++n) {
    // Each tenth row holds a separator inside quotes, so a reader that split on every semicolon
    // would shift its columns. Row 0 becomes "Artikel 0; groot";0,50;9;stuk;dienst and row 1
    // becomes Artikel 1;1,50;21;stuk;product.
    const std::string description = n % 10 == 0 ? "\"Artikel " + std::to_string(n) + "; groot\""
                                                : "Artikel " + std::to_string(n);
    csv += description + ";" + std::to_string(n % 500) + ",50;" + (n % 3 == 0 ? "9" : "21") +
           ";stuk;" + (n % 7 == 0 ? "dienst" : "product") + "\n";
  }
  return csv;
}

const std::string& import_text() {
  // Built on the first call and kept for the program's life, so the callers share one string and
  // the returned reference stays valid.
  static const std::string text = catalogue_csv(kRows);
  return text;
}

// What the import makes of each row, for the floor: the same items in the
// same order.
std::vector<CatalogItem> rows_as_items() {
  std::vector<CatalogItem> items;
  brevano::core::CsvReader reader(import_text(), ';');
  brevano::core::CsvRecord record;
  // Takes the header line off first; without this it would become an item and the floor would
  // write one row too many.
  reader.next(record);
  while (reader.next(record)) {
    CatalogItem item;
    item.company_id = kCompany;
    item.description = std::string(record.field(0));
    // Price, VAT and kind go through the catalogue's own text helpers, so the decimal comma is
    // dealt with here and not in the floor's timed part. The id stays unset until floor_import()
    // gives one.
    item.unit_price = brevano::catalog::normalize_decimal_text(record.field(1));
    item.vat = brevano::catalog::parse_vat_text(record.field(2));
    // The unit is set for every row, which write() relies on when it dereferences the optional.
    item.unit = std::string(record.field(3));
    item.kind = brevano::catalog::is_service_text(record.field(4))
                    ? brevano::catalog::ItemKind::Service
                    : brevano::catalog::ItemKind::Product;
    items.push_back(std::move(item));
  }
  return items;
}

using Database = brevano::bench::MigratedDatabase;

// ---------------------------------------------------------------- the floor

using brevano::bench::bind_text;
using brevano::bench::prepare;
using brevano::bench::run;
using brevano::bench::text;

// Holds the prepared statements for one connection. It must be destroyed before that connection
// closes, and is passed by reference because a copy would finalize the same handles twice.
struct Floor {
  explicit Floor(sqlite3* db) : db(db) {
    // Pairs the address of each handle with its SQL, so one loop prepares them all. The handles
    // have no value before this loop has run.
    for (const auto& [stmt, sql] : std::initializer_list<std::pair<sqlite3_stmt**, const char*>>{
             {&begin, "BEGIN IMMEDIATE"},
             {&begin_read, "BEGIN"},
             {&commit, "COMMIT"},
             {&raise_counter,
              "INSERT INTO sequences (company_id, name, current) VALUES (?1, ?2, 1) ON "
              "CONFLICT(company_id, name) DO UPDATE SET current = current + 1"},
             {&read_counter, "SELECT current FROM sequences WHERE company_id = ?1 AND name = ?2"},
             {&exists, "SELECT 1 FROM catalog_items WHERE company_id = ?1 AND id = ?2"},
             {&insert_item,
              "INSERT INTO catalog_items (company_id, id, kind, description, unit, unit_price, "
              "vat, "
              "price_includes_vat) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)"},
             {&update_item,
              "UPDATE catalog_items SET kind = ?3, description = ?4, unit = ?5, unit_price = ?6, "
              "vat = ?7, price_includes_vat = ?8 WHERE company_id = ?1 AND id = ?2"},
             {&clear_tiers, "DELETE FROM catalog_tiers WHERE company_id = ?1 AND item_id = ?2"},
             {&clear_components,
              "DELETE FROM catalog_components WHERE company_id = ?1 AND item_id = ?2"},
             {&clear_charges,
              "DELETE FROM catalog_item_charges WHERE company_id = ?1 AND item_id = ?2"},
             {&select_items,
              "SELECT company_id, id, kind, description, unit, unit_price, vat, "
              "price_includes_vat FROM catalog_items WHERE company_id = ?1 AND (?2 = '' OR "
              "description LIKE '%' || ?2 || '%') ORDER BY description"},
             {&select_tiers,
              "SELECT item_id, min_qty, unit_price FROM catalog_tiers WHERE company_id = ?1 AND "
              "item_id IN (SELECT id FROM catalog_items WHERE company_id = ?1 AND (?2 = '' OR "
              "description LIKE '%' || ?2 || '%')) ORDER BY item_id, min_qty"},
             {&select_components,
              "SELECT item_id, component_item_id, quantity, description FROM catalog_components "
              "WHERE company_id = ?1 AND item_id IN (SELECT id FROM catalog_items WHERE "
              "company_id = ?1 AND (?2 = '' OR description LIKE '%' || ?2 || '%')) ORDER BY "
              "item_id, seq"},
             {&select_charges,
              "SELECT item_id, charge_id FROM catalog_item_charges WHERE company_id = ?1 AND "
              "item_id IN (SELECT id FROM catalog_items WHERE company_id = ?1 AND (?2 = '' OR "
              "description LIKE '%' || ?2 || '%')) ORDER BY item_id, charge_id"},
         }) {
      *stmt = prepare(db, sql);
    }
  }
  ~Floor() {
    // Must name the same handles as the constructor's table: a statement added there and not here
    // would never be finalized.
    for (auto* stmt : {begin, begin_read, commit, raise_counter, read_counter, exists, insert_item,
                       update_item, clear_tiers, clear_components, clear_charges, select_items,
                       select_tiers, select_components, select_charges}) {
      sqlite3_finalize(stmt);
    }
  }

  // Raises the counter and reads it back inside one immediate transaction, so the write lock is
  // held from the start and the number read is the one just raised. The first draw for a company
  // inserts the row with 1 and gives ART-00001.
  std::string next_id(const std::string& company) {
    run(begin);
    bind_text(raise_counter, 1, company);
    sqlite3_bind_text(raise_counter, 2, "catalog", -1, SQLITE_STATIC);
    run(raise_counter);
    bind_text(read_counter, 1, company);
    sqlite3_bind_text(read_counter, 2, "catalog", -1, SQLITE_STATIC);
    sqlite3_step(read_counter);
    const auto value = sqlite3_column_int64(read_counter, 0);
    // The SELECT was stepped by hand and still stands on its row; SQLite refuses new bindings on
    // it until it is reset.
    sqlite3_reset(read_counter);
    run(commit);
    std::string digits = std::to_string(value);
    // Pads to five digits: 42 gives three zeros and ART-00042. The size test comes before the
    // subtraction because that is unsigned and would wrap for six digits; 123456 gives ART-123456.
    return "ART-" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
  }

  // Serves both insert_item and update_item, since the two statements number their parameters
  // alike: ?1 company, ?2 id, then ?3 to ?8 for the values. Renumbering one of them would break
  // this shared binding.
  void write(sqlite3_stmt* item_statement, const CatalogItem& item) {
    run(begin);
    bind_text(item_statement, 1, item.company_id);
    bind_text(item_statement, 2, item.id);
    // A length of -1 makes SQLite read up to the terminating NUL, and SQLITE_STATIC makes it keep
    // the pointer, so to_text() has to return terminated text that outlives the run below. The VAT
    // text has the same need.
    sqlite3_bind_text(item_statement, 3, brevano::catalog::to_text(item.kind).data(), -1,
                      SQLITE_STATIC);
    bind_text(item_statement, 4, item.description);
    bind_text(item_statement, 5, *item.unit);
    bind_text(item_statement, 6, item.unit_price);
    sqlite3_bind_text(item_statement, 7, brevano::invoicing::to_text(item.vat).data(), -1,
                      SQLITE_STATIC);
    sqlite3_bind_int64(item_statement, 8, item.price_includes_vat ? 1 : 0);
    run(item_statement);
    // The lists are cleared in the item's own transaction, so the row and its lists change
    // together and cost one commit. For a new item the deletes run too, though they match nothing.
    for (sqlite3_stmt* clear : {clear_tiers, clear_components, clear_charges}) {
      bind_text(clear, 1, item.company_id);
      bind_text(clear, 2, item.id);
      run(clear);
    }
    run(commit);
  }

  bool item_exists(const CatalogItem& item) {
    bind_text(exists, 1, item.company_id);
    bind_text(exists, 2, item.id);
    // Only a returned row counts as found; an error from the step reads as absent, which
    // floor_import() then treats as fatal.
    const bool found = sqlite3_step(exists) == SQLITE_ROW;
    sqlite3_reset(exists);
    return found;
  }

  std::vector<CatalogItem> list(const std::string& company) {
    // A plain BEGIN takes no write lock, yet keeps the four queries on one snapshot of the
    // database.
    run(begin_read);
    bind_text(select_items, 1, company);
    sqlite3_bind_text(select_items, 2, "", 0, SQLITE_STATIC);
    std::vector<CatalogItem> items;
    while (sqlite3_step(select_items) == SQLITE_ROW) {
      CatalogItem item;
      item.company_id = text(select_items, 0);
      item.id = text(select_items, 1);
      // Two fallbacks apply when reading back: a kind other than "product" becomes Service, and a
      // VAT text that is not recognised becomes Standard.
      item.kind = text(select_items, 2) == "product" ? brevano::catalog::ItemKind::Product
                                                     : brevano::catalog::ItemKind::Service;
      item.description = text(select_items, 3);
      // A NULL unit leaves the optional empty, so it stays distinct from a unit that is present
      // but blank.
      if (sqlite3_column_type(select_items, 4) != SQLITE_NULL) item.unit = text(select_items, 4);
      item.unit_price = text(select_items, 5);
      item.vat = brevano::invoicing::vat_treatment_from_text(text(select_items, 6))
                     .value_or(brevano::invoicing::VatTreatment::Standard);
      item.price_includes_vat = sqlite3_column_int64(select_items, 7) != 0;
      items.push_back(std::move(item));
    }
    sqlite3_reset(select_items);
    for (sqlite3_stmt* lists : {select_tiers, select_components, select_charges}) {
      bind_text(lists, 1, company);
      sqlite3_bind_text(lists, 2, "", 0, SQLITE_STATIC);
      run(lists);  // the catalogue here has no list rows
    }
    run(commit);
    return items;
  }

  // Borrowed: the destructor finalizes the statements and leaves the connection open.
  sqlite3* db;
  sqlite3_stmt *begin, *begin_read, *commit, *raise_counter, *read_counter, *exists, *insert_item,
      *update_item, *clear_tiers, *clear_components, *clear_charges, *select_items, *select_tiers,
      *select_components, *select_charges;
};

// The import's reading of the company's items before the rows, on the
// floor's side too.
void floor_import(Floor& floor, std::vector<CatalogItem>& items, bool fresh) {
  benchmark::DoNotOptimize(floor.list(kCompany));
  int n = 0;
  for (CatalogItem& item : items) {
    if (fresh) {
      item.id = floor.next_id(kCompany);
      floor.write(floor.insert_item, item);
    } else {
      // Rebuilds the id from the row's place in the text: n = 0 gives "1", four zeros and
      // ART-00001; n = 9999 gives "10000", no zeros and ART-10000. This matches only when the
      // stored items were numbered from 1 in text order.
      item.id = "ART-" +
                std::string(5 - std::min<std::size_t>(5, std::to_string(n + 1).size()), '0') +
                std::to_string(n + 1);
      // An UPDATE that matches no row still succeeds, so without this stop a wrong id would go
      // unnoticed and the floor would time writes that never happened.
      if (!floor.item_exists(item)) std::abort();
      floor.write(floor.update_item, item);
    }
    ++n;
  }
}

// ---------------------------------------------------------------- benchmarks

void BM_ImportNew_Store(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A new database per iteration, made with the clock stopped: on a database already filled, the
    // rows would be updates and the created count would not reach kRows.
    auto database = std::make_unique<Database>();
    SqliteCatalogRepository repository(*database->pool);
    state.ResumeTiming();
    auto summary = brevano::catalog::import_catalog_csv(repository, kCompany, import_text());
    if (!summary || summary->created != kRows) state.SkipWithError("import failed");
    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ImportNew_Floor(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto database = std::make_unique<Database>();
    // Parsed with the clock stopped, so the floor's time holds the statements and commits but no
    // CSV reading.
    auto items = rows_as_items();
    state.ResumeTiming();
    {
      // The inner block finalizes the statements before database.reset() below takes the
      // connection away. Preparing and finalizing them both fall inside the timed part.
      Floor floor(database->raw);
      floor_import(floor, items, true);
    }
    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// A database holding the import's 10,000 items, for the re-import and the
// export.
Database& filled_database() {
  static Database database;
  // The initialiser of a static local runs once, so the import happens on the first call only,
  // whichever benchmark makes it. A partial import aborts, because the later figures would rest on
  // the wrong number of rows.
  static const bool filled = [] {
    SqliteCatalogRepository repository(*database.pool);
    auto summary = brevano::catalog::import_catalog_csv(repository, kCompany, import_text());
    if (!summary || summary->created != kRows) std::abort();
    return true;
  }();
  (void)filled;
  return database;
}

void BM_ImportAgain_Store(benchmark::State& state) {
  // The first call to filled_database() may run a whole import; standing before the loop, it stays
  // out of the timing.
  SqliteCatalogRepository repository(*filled_database().pool);
  for (auto _ : state) {
    auto summary = brevano::catalog::import_catalog_csv(repository, kCompany, import_text());
    // Checks updated and not created, so a run that added the rows a second time is reported as an
    // error.
    if (!summary || summary->updated != kRows) state.SkipWithError("import failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ImportAgain_Floor(benchmark::State& state) {
  // Prepared before the loop, so unlike in the new-import floor the preparation is not timed.
  // Being a local, it is also gone before the static database is destroyed.
  Floor floor(filled_database().raw);
  auto items = rows_as_items();
  for (auto _ : state) floor_import(floor, items, false);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Export_Store(benchmark::State& state) {
  SqliteCatalogRepository repository(*filled_database().pool);
  for (auto _ : state) {
    auto items = brevano::catalog::list_catalog_items(repository, kCompany, std::nullopt);
    if (!items || items->size() != kRows) state.SkipWithError("list failed");
    // The timed work covers both the listing and the CSV text; DoNotOptimize keeps the unused text
    // from being optimised away.
    benchmark::DoNotOptimize(brevano::catalog::export_catalog_csv(*items));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Export_Floor(benchmark::State& state) {
  Floor floor(filled_database().raw);
  for (auto _ : state) {
    // Stops at the vector of items: no CSV text is written on this side, so the gap to the store
    // figure includes the formatting.
    auto items = floor.list(kCompany);
    if (items.size() != kRows) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The reader alone over 200,000 rows (about 9 MB).
void BM_CsvRead(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count, and the large text need be built only once.
  static const std::string text = catalogue_csv(200'000);
  brevano::core::CsvRecord record;
  for (auto _ : state) {
    // A new reader per pass starts again at the top of the text, while the record is reused across
    // rows and passes. The field total gives the loop a result that must be computed.
    brevano::core::CsvReader reader(text, ';');
    std::size_t fields = 0;
    while (reader.next(record)) fields += record.size();
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The imports run a fixed three iterations, as one pass already writes kRows items; for the
// exports and the reader the library picks the count. A filter may select any of them alone, since
// the shared data is made on first use.
BENCHMARK(BM_ImportNew_Store)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportNew_Floor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportAgain_Store)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportAgain_Floor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Export_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
