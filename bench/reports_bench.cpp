// Reports, dashboard and the store's document list over one large company:
// 100,000 documents with 400,000 lines, 50,000 payments and 1,000
// relations, in a database file of its own (SQLite's default page cache of
// 2,000 KiB per connection; the file itself stays in the OS cache).
//
// Each report and the dashboard summary through HTTP, beside its floor: the
// statements it runs (documents, all lines, and the payments and relations
// where it needs them) read through the sqlite3 C API into memory, nothing
// computed. Target: within 2x of the floor; goal under 0.5 s each.
//
// The store's list of the 100,000 documents beside its two statements run
// directly (target: within 1.2x), and the way the lines used to be read,
// one statement per document. Two ways to read all lines of the company:
// in index order (ORDER BY invoice_id, line_nr) and as a plain scan in table
// order, grouped in memory; the store does the second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "../tests/http/raw_client.hpp"
#include "api/app_state.hpp"
#include "api/router.hpp"
#include "api_setup.hpp"
#include "bench_http.hpp"
#include "core/clock.hpp"
#include "http/server.hpp"
#include "sqlite_floor.hpp"
#include "storage/db.hpp"
#include "storage/invoices.hpp"
#include "storage/migrations.hpp"

namespace {

using namespace brevano;
using bench::prepare;
using bench::text;

constexpr int kDocuments = 100'000;
constexpr int kLinesPerDocument = 4;
constexpr int kPayments = 50'000;
constexpr int kRelations = 1'000;
constexpr double kSeconds = 3;
constexpr const char* kCompany = "acme";

std::string document_id(int n) {
  return fmt::format("{:032x}", 0x5eed0000ull + static_cast<unsigned>(n));
}

void step_done(sqlite3* db, sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) {
    fmt::print(stderr, "seed: {}\n", sqlite3_errmsg(db));
    std::abort();
  }
  sqlite3_reset(stmt);
}

void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The company as years of use leave it: invoices of four years, a credit
// note every tenth document, some drafts and quotes, payments on half of the
// documents, each document's lines written with it.
void seed(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* relation = prepare(
      db,
      "INSERT INTO relations (company_id, id, name, country, tax_ident) VALUES (?1,?2,?3,?4,?5)");
  for (int r = 0; r < kRelations; ++r) {
    bind_text(relation, 1, kCompany);
    bind_text(relation, 2, fmt::format("{:06}", r + 1));
    bind_text(relation, 3, fmt::format("Klant {:04} BV", r));
    bind_text(relation, 4, r % 10 == 0 ? "DE" : "NL");
    bind_text(relation, 5, fmt::format("NL{:09}B01", r));
    step_done(db, relation);
  }
  sqlite3_stmt* invoice = prepare(
      db,
      "INSERT INTO invoices (company_id, id, kind, number, relation_id, issue_date, due_date, "
      "reference, status, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
  sqlite3_stmt* line =
      prepare(db,
              "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, line_type, description, "
              "quantity, unit, unit_price, vat) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)");
  for (int n = 0; n < kDocuments; ++n) {
    const int day = n * 1461 / kDocuments;  // four years, oldest first
    const auto issue = core::Date::from_ymd(2022, 1, 1)->add_days(day);
    const bool credit = n % 10 == 9;
    const bool draft = n % 50 == 3;
    const bool quote = n % 50 == 7;
    const char* kind = credit ? "credit_note" : quote ? "quote" : "invoice";
    bind_text(invoice, 1, kCompany);
    bind_text(invoice, 2, document_id(n));
    bind_text(invoice, 3, kind);
    if (draft) {
      sqlite3_bind_null(invoice, 4);
    } else {
      bind_text(invoice, 4,
                fmt::format("{}{}-{:05}",
                            credit  ? "CN-"
                            : quote ? "OFF-"
                                    : "",
                            issue.year(), n));
    }
    bind_text(invoice, 5, fmt::format("{:06}", n % kRelations + 1));
    bind_text(invoice, 6, issue.to_string());
    bind_text(invoice, 7, issue.add_days(30).to_string());
    bind_text(invoice, 8, fmt::format("PO-{}", n));
    bind_text(invoice, 9, draft ? "draft" : "sent");
    // One second apart, so the list order is fixed.
    bind_text(invoice, 10,
              core::sqlite_datetime(std::chrono::system_clock::time_point(
                  std::chrono::seconds(1'640'995'200 + static_cast<long long>(n)))));
    step_done(db, invoice);
    for (int l = 1; l <= kLinesPerDocument; ++l) {
      bind_text(line, 1, kCompany);
      bind_text(line, 2, document_id(n));
      sqlite3_bind_int64(line, 3, l);
      bind_text(line, 4, "item");
      bind_text(line, 5, fmt::format("Werkzaamheden regel {}", l));
      bind_text(line, 6, fmt::format("{}.5", l));
      bind_text(line, 7, "uur");
      bind_text(line, 8, fmt::format("{}.95", 40 + n % 60));
      bind_text(line, 9, l == 4 ? "reduced" : "standard");
      step_done(db, line);
    }
  }
  sqlite3_stmt* payment =
      prepare(db,
              "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) VALUES "
              "(?1,?2,?3,?4,?5)");
  for (int p = 0; p < kPayments; ++p) {
    bind_text(payment, 1, kCompany);
    bind_text(payment, 2, fmt::format("{:032x}", 0xbabe0000ull + static_cast<unsigned>(p)));
    bind_text(payment, 3, document_id(p * 2));
    bind_text(payment, 4, fmt::format("{}.00", 50 + p % 200));
    bind_text(payment, 5, "2024-01-01");
    step_done(db, payment);
  }
  for (auto* stmt : {relation, invoice, line, payment}) sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

struct World {
  std::filesystem::path dir;
  std::shared_ptr<storage::Pool> pool;
  std::unique_ptr<http::Server> server;
  sqlite3* raw = nullptr;
};

std::filesystem::path g_world_dir;

void remove_world_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(g_world_dir, ignored);
}

World* make_world() {
  auto* made = new World;  // lives until the process ends, like the server
  made->dir = bench::temp_dir();
  g_world_dir = made->dir;
  std::atexit(remove_world_dir);
  const std::string path = (made->dir / "brevano.db").string();
  made->pool = *storage::Pool::open(path);
  if (!storage::run_migrations(*made->pool)) std::abort();
  seed(path);

  auto state = bench::app_state(made->pool);
  state->today = [] { return *core::Date::from_ymd(2025, 6, 15); };
  state->single_user = true;
  made->server = std::move(*http::Server::start(api::api_router(state), {}, http::ServerOptions{}));

  sqlite3_open_v2(path.c_str(), &made->raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(made->raw, 10000);
  sqlite3_stmt* pages = prepare(made->raw, "PRAGMA page_count");
  sqlite3_step(pages);
  const auto page_count = sqlite3_column_int64(pages, 0);
  sqlite3_finalize(pages);
  sqlite3_stmt* cache = prepare(made->raw, "PRAGMA cache_size");
  sqlite3_step(cache);
  fmt::print(stderr, "database: {} pages of 4 KiB ({:.0f} MiB); cache_size {}\n", page_count,
             page_count * 4096.0 / (1 << 20), sqlite3_column_int64(cache, 0));
  sqlite3_finalize(cache);
  return made;
}

World& world() {
  static World* const made = make_world();
  return *made;
}

// ---------------------------------------------------------------- floors

// Every row of a statement, each column as text, into memory.
std::size_t read_rows(sqlite3* db, const char* sql, std::vector<std::vector<std::string>>& rows) {
  static thread_local std::unordered_map<std::string, sqlite3_stmt*> cache;
  auto& stmt = cache[sql];
  if (stmt == nullptr) stmt = prepare(db, sql);
  sqlite3_bind_text(stmt, 1, kCompany, -1, SQLITE_STATIC);
  rows.clear();
  const int columns = sqlite3_column_count(stmt);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    auto& row = rows.emplace_back();
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) row.push_back(text(stmt, c));
  }
  sqlite3_reset(stmt);
  return rows.size();
}

constexpr const char* kDocumentsSql =
    "SELECT company_id, id, kind, number, source_id, relation_id, issue_date, due_date, currency, "
    "reference, notes, discount_pct, oss_country, status, prices_include_vat FROM invoices WHERE "
    "company_id = ?1 ORDER BY created_at DESC";
constexpr const char* kLinesScanSql =
    "SELECT invoice_id, line_nr, line_type, description, quantity, unit, unit_price, vat, "
    "discount_pct, catalog_item_id FROM invoice_lines NOT INDEXED WHERE company_id = ?1";
constexpr const char* kLinesIndexOrderSql =
    "SELECT invoice_id, line_nr, line_type, description, quantity, unit, unit_price, vat, "
    "discount_pct, catalog_item_id FROM invoice_lines WHERE company_id = ?1 ORDER BY invoice_id, "
    "line_nr";
constexpr const char* kPaymentsSql =
    "SELECT invoice_id, amount FROM payments WHERE company_id = ?1";
constexpr const char* kRelationsSql =
    "SELECT company_id, id, name, contact, email, telephone, commerce_nr, tax_ident, lang, street, "
    "postal_code, city, country, iban, sepa_mandate_ref, sepa_mandate_date, default_discount_pct, "
    "segment FROM relations WHERE company_id = ?1 ORDER BY name";

enum Needs { kDocumentsAndLines = 0, kRelationsToo = 1, kPaymentsToo = 2 };

struct Read {
  std::vector<std::vector<std::string>> documents, lines, payments, relations;
};

// The statements a report runs, in one read transaction.
void read_statements(Read& read, int needs) {
  sqlite3* db = world().raw;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  if (needs & kRelationsToo) read_rows(db, kRelationsSql, read.relations);
  read_rows(db, kDocumentsSql, read.documents);
  read_rows(db, kLinesScanSql, read.lines);
  if (needs & kPaymentsToo) read_rows(db, kPaymentsSql, read.payments);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void floor_of(benchmark::State& state, int needs) {
  Read read;
  for (auto _ : state) {
    read_statements(read, needs);
    benchmark::DoNotOptimize(read.lines.data());
  }
}

void get_over(benchmark::State& state, std::string_view path) {
  bench::get_over(state, world().server->port(), path);
}

// ---------------------------------------------------------------- reports

void BM_VatReport_Http(benchmark::State& state) {
  get_over(state, "/api/v1/reports/vat?company_id=acme");
}
void BM_VatReport_Floor(benchmark::State& state) {
  floor_of(state, kDocumentsAndLines);
}
void BM_RevenueReport_Http(benchmark::State& state) {
  get_over(state, "/api/v1/reports/revenue?company_id=acme");
}
void BM_RevenueReport_Floor(benchmark::State& state) {
  floor_of(state, kRelationsToo);
}
void BM_DashboardSummary_Http(benchmark::State& state) {
  get_over(state, "/api/v1/dashboard/summary?company_id=acme");
}
void BM_DashboardSummary_Floor(benchmark::State& state) {
  floor_of(state, kRelationsToo | kPaymentsToo);
}

// ---------------------------------------------------------------- the list

void BM_List100k_Store(benchmark::State& state) {
  storage::SqliteInvoiceRepository repository(*world().pool);
  for (auto _ : state) {
    auto listed = repository.list(kCompany, std::nullopt, std::nullopt);
    if (!listed || listed->size() != kDocuments) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(listed);
  }
}

invoicing::Invoice document_of(sqlite3_stmt* stmt) {
  invoicing::Invoice invoice;
  invoice.company_id = text(stmt, 0);
  invoice.id = text(stmt, 1);
  invoice.kind = invoicing::doc_kind_from_text(text(stmt, 2)).value_or(invoicing::DocKind::Invoice);
  if (sqlite3_column_type(stmt, 3) != SQLITE_NULL) invoice.number = text(stmt, 3);
  if (sqlite3_column_type(stmt, 4) != SQLITE_NULL) invoice.source_id = text(stmt, 4);
  invoice.relation_id = text(stmt, 5);
  invoice.issue_date = core::Date::parse(text(stmt, 6)).value_or(core::Date());
  if (sqlite3_column_type(stmt, 7) != SQLITE_NULL) {
    invoice.due_date = core::Date::parse(text(stmt, 7)).value_or(core::Date());
  }
  invoice.currency = text(stmt, 8);
  if (sqlite3_column_type(stmt, 9) != SQLITE_NULL) invoice.reference = text(stmt, 9);
  if (sqlite3_column_type(stmt, 10) != SQLITE_NULL) invoice.notes = text(stmt, 10);
  if (sqlite3_column_type(stmt, 11) != SQLITE_NULL) invoice.discount_pct = text(stmt, 11);
  if (sqlite3_column_type(stmt, 12) != SQLITE_NULL) invoice.oss_country = text(stmt, 12);
  invoice.status = invoicing::parse_invoice_status(text(stmt, 13));
  invoice.prices_include_vat = sqlite3_column_int64(stmt, 14) != 0;
  return invoice;
}

// A line row from column `first` on (line_nr, line_type, description, ...).
invoicing::InvoiceLine line_of(sqlite3_stmt* stmt, int first) {
  invoicing::InvoiceLine line;
  line.line_nr = sqlite3_column_int64(stmt, first);
  line.line_type =
      text(stmt, first + 1) == "text" ? invoicing::LineType::Text : invoicing::LineType::Item;
  line.description = text(stmt, first + 2);
  line.quantity = text(stmt, first + 3);
  if (sqlite3_column_type(stmt, first + 4) != SQLITE_NULL) line.unit = text(stmt, first + 4);
  line.unit_price = text(stmt, first + 5);
  line.vat = invoicing::vat_treatment_from_text(text(stmt, first + 6))
                 .value_or(invoicing::VatTreatment::Standard);
  if (sqlite3_column_type(stmt, first + 7) != SQLITE_NULL) {
    line.discount_pct = text(stmt, first + 7);
  }
  if (sqlite3_column_type(stmt, first + 8) != SQLITE_NULL) {
    line.catalog_item_id = text(stmt, first + 8);
  }
  return line;
}

std::vector<invoicing::Invoice> read_documents(sqlite3* db) {
  static sqlite3_stmt* const stmt = prepare(db, kDocumentsSql);
  sqlite3_bind_text(stmt, 1, kCompany, -1, SQLITE_STATIC);
  std::vector<invoicing::Invoice> documents;
  while (sqlite3_step(stmt) == SQLITE_ROW) documents.push_back(document_of(stmt));
  sqlite3_reset(stmt);
  return documents;
}

// The store's two statements, run directly into the same records.
void BM_List100k_TwoStatements(benchmark::State& state) {
  sqlite3* db = world().raw;
  static sqlite3_stmt* const lines = prepare(db, kLinesScanSql);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    auto documents = read_documents(db);
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) index.emplace(documents[i].id, i);
    sqlite3_bind_text(lines, 1, kCompany, -1, SQLITE_STATIC);
    while (sqlite3_step(lines) == SQLITE_ROW) {
      const std::string_view id(reinterpret_cast<const char*>(sqlite3_column_text(lines, 0)),
                                sqlite3_column_bytes(lines, 0));
      const auto found = index.find(id);
      if (found != index.end()) documents[found->second].lines.push_back(line_of(lines, 1));
    }
    sqlite3_reset(lines);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(documents.data());
  }
}

// How the store read them before: one lines statement per document.
void BM_List100k_PerDocument(benchmark::State& state) {
  sqlite3* db = world().raw;
  static sqlite3_stmt* const lines = prepare(
      db,
      "SELECT line_nr, line_type, description, quantity, unit, unit_price, vat, discount_pct, "
      "catalog_item_id FROM invoice_lines WHERE company_id = ?1 AND invoice_id = ?2 ORDER BY "
      "line_nr");
  for (auto _ : state) {
    auto documents = read_documents(db);
    for (auto& document : documents) {
      sqlite3_bind_text(lines, 1, kCompany, -1, SQLITE_STATIC);
      sqlite3_bind_text(lines, 2, document.id.data(), static_cast<int>(document.id.size()),
                        SQLITE_STATIC);
      while (sqlite3_step(lines) == SQLITE_ROW) document.lines.push_back(line_of(lines, 0));
      sqlite3_reset(lines);
    }
    benchmark::DoNotOptimize(documents.data());
  }
}

// All lines in index order, already grouped and ordered by the database.
void BM_Lines400k_IndexOrder(benchmark::State& state) {
  sqlite3* db = world().raw;
  static sqlite3_stmt* const stmt = prepare(db, kLinesIndexOrderSql);
  for (auto _ : state) {
    std::vector<std::pair<std::string, invoicing::InvoiceLine>> lines;
    sqlite3_bind_text(stmt, 1, kCompany, -1, SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW) lines.emplace_back(text(stmt, 0), line_of(stmt, 1));
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(lines.data());
  }
}

// All lines in table order, grouped by document in memory.
void BM_Lines400k_PlainScanGrouped(benchmark::State& state) {
  sqlite3* db = world().raw;
  static sqlite3_stmt* const stmt = prepare(db, kLinesScanSql);
  for (auto _ : state) {
    std::unordered_map<std::string, std::vector<invoicing::InvoiceLine>> grouped;
    grouped.reserve(kDocuments);
    sqlite3_bind_text(stmt, 1, kCompany, -1, SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW) grouped[text(stmt, 0)].push_back(line_of(stmt, 1));
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(grouped.size());
  }
}

// Not a figure: one pass over everything first, so that no measured
// benchmark pays for the first touch of the database pages and of the
// memory that 100,000 documents take.
void BM_WarmUp(benchmark::State& state) {
  storage::SqliteInvoiceRepository repository(*world().pool);
  http::testing::RawConnection connection(world().server->port());
  for (auto _ : state) {
    benchmark::DoNotOptimize(repository.list(kCompany, std::nullopt, std::nullopt));
    Read read;
    read_statements(read, kRelationsToo | kPaymentsToo);
    connection.send(
        "GET /api/v1/dashboard/summary?company_id=acme HTTP/1.1\r\nHost: bench\r\n\r\n");
    if (!connection.read_response()) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_WarmUp)->Unit(benchmark::kMillisecond)->Iterations(1);

// The CPU column counts every thread of the process, the server's included,
// so that it can stand beside the wall time on a busy machine.
#define TIMED(name)                   \
  BENCHMARK(name)                     \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()                 \
      ->MeasureProcessCPUTime()       \
      ->MinTime(kSeconds)
TIMED(BM_VatReport_Http);
TIMED(BM_VatReport_Floor);
TIMED(BM_RevenueReport_Http);
TIMED(BM_RevenueReport_Floor);
TIMED(BM_DashboardSummary_Http);
TIMED(BM_DashboardSummary_Floor);
TIMED(BM_List100k_Store);
TIMED(BM_List100k_TwoStatements);
TIMED(BM_List100k_PerDocument);
TIMED(BM_Lines400k_IndexOrder);
TIMED(BM_Lines400k_PlainScanGrouped);

}  // namespace

BENCHMARK_MAIN();
