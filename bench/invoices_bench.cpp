// The document endpoints under load.
//
// The list of 10,000 documents, taken apart: the store's list alone, the
// JSON encoding of that list alone, the same bytes carried over HTTP by a
// route that only sends them (the transfer), and the whole GET through the
// real server (store + encoding + transfer). Target: the whole GET within
// twice the store's time.
//
// Create + finalise through HTTP at 1 and 16 concurrent clients, beside the
// floor of the same four commits per document (insert, counter draw,
// update, audit row) run through the sqlite3 C API at the same concurrency,
// with the same in-process writer lock the store uses. Target: within 1.5x
// of that floor.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "../tests/http/raw_client.hpp"
#include "api/app_state.hpp"
#include "api/invoices/list.hpp"
#include "api/router.hpp"
#include "api_setup.hpp"
#include "bench_http.hpp"
#include "http/server.hpp"
#include "relations/relation.hpp"
#include "sqlite_floor.hpp"
#include "storage/db.hpp"
#include "storage/invoices.hpp"
#include "storage/migrations.hpp"
#include "storage/relations.hpp"

namespace {

using namespace brevano;

constexpr int kListed = 10'000;
// Each list figure is the mean of a few seconds of runs: with the default
// half second the whole GET ran only twice and a cold first answer decided
// the figure.
constexpr double kListSeconds = 3;

struct World {
  std::filesystem::path dir;
  std::shared_ptr<storage::Pool> pool;
  std::unique_ptr<http::Server> server;
  std::unique_ptr<http::Server> blob_server;
  std::vector<invoicing::Invoice> listed;
  std::string list_body;
};

invoicing::Invoice sample_document(int n) {
  invoicing::Invoice doc;
  doc.company_id = "listed";
  doc.id = fmt::format("{:032x}", n + 1);
  doc.relation_id = "000001";
  doc.issue_date = *core::Date::from_ymd(2025, 3, 1 + n % 28);
  doc.reference = "PO-" + std::to_string(n);
  for (int i = 1; i <= 3; ++i) {
    invoicing::InvoiceLine line;
    line.line_nr = i;
    line.description = "Werkzaamheden regel " + std::to_string(i);
    line.quantity = std::to_string(i);
    line.unit = "uur";
    line.unit_price = "85.50";
    line.vat = i == 3 ? invoicing::VatTreatment::Reduced : invoicing::VatTreatment::Standard;
    doc.lines.push_back(line);
  }
  return doc;
}

void add_relation(storage::Pool& pool, std::string_view company) {
  relations::Relation relation;
  relation.company_id = company;
  relation.id = "000001";
  relation.name = "Klant BV";
  (void)storage::SqliteRelationRepository(pool).insert(relation);
}

// The folder of the one World, removed when the program ends (its files may
// still be open then; on Linux that is harmless).
std::filesystem::path g_world_dir;

void remove_world_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(g_world_dir, ignored);
}

World* make_world() {
  auto* made = new World;  // lives until the process ends, like the server
  auto& w = *made;
  w.dir = bench::temp_dir();
  g_world_dir = w.dir;
  std::atexit(remove_world_dir);
  w.pool = *storage::Pool::open((w.dir / "brevano.db").string());
  (void)storage::run_migrations(*w.pool);
  for (const char* company : {"default", "listed"}) add_relation(*w.pool, company);
  storage::SqliteInvoiceRepository repository(*w.pool);
  for (int n = 0; n < kListed; ++n) (void)repository.insert(sample_document(n));
  w.listed = *repository.list("listed", std::nullopt, std::nullopt);
  w.list_body = "{\"items\":" + api::collect_invoice_list(w.listed) + "}";

  auto state = bench::app_state(w.pool);
  state->single_user = true;
  w.server = std::move(*http::Server::start(api::api_router(state), {}, http::ServerOptions{}));

  http::Router blob;
  blob.get("/blob",
           [&w](const http::Request&) { return http::Response::json(std::string(w.list_body)); });
  w.blob_server = std::move(*http::Server::start(std::move(blob), {}, http::ServerOptions{}));
  return made;
}

// Built once, by whichever benchmark thread comes first.
World& world() {
  static World* const made = make_world();
  return *made;
}

void BM_List10k_Store(benchmark::State& state) {
  storage::SqliteInvoiceRepository repository(*world().pool);
  for (auto _ : state) {
    auto listed = repository.list("listed", std::nullopt, std::nullopt);
    if (!listed || listed->size() != kListed) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_List10k_Store)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kListSeconds);

void BM_List10k_JsonEncoding(benchmark::State& state) {
  const auto& listed = world().listed;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = api::collect_invoice_list(listed);
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_List10k_JsonEncoding)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(kListSeconds);

using bench::get_over;

// The same bytes as the list answer, sent by a route that does nothing else.
void BM_List10k_Transfer(benchmark::State& state) {
  get_over(state, world().blob_server->port(), "/blob");
}
BENCHMARK(BM_List10k_Transfer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kListSeconds);

void BM_List10k_Http(benchmark::State& state) {
  get_over(state, world().server->port(), "/api/v1/invoices?company_id=listed");
}
BENCHMARK(BM_List10k_Http)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kListSeconds);

std::string post_request(std::string_view path, std::string_view body) {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      path, body.size(), body);
}

void BM_CreateFinalize_Http(benchmark::State& state) {
  http::testing::RawConnection connection(world().server->port());
  const std::string create =
      post_request("/api/v1/invoices",
                   R"({"relation_id":"000001","issue_date":"2025-06-01","lines":[{"line_nr":1,)"
                   R"("description":"Advies","quantity":"2","unit":"uur","unit_price":"85.50",)"
                   R"("vat":"standard"}]})");
  for (auto _ : state) {
    connection.send(create);
    auto created = connection.read_response();
    if (!created || created->status != 200) {
      state.SkipWithError("create failed");
      break;
    }
    const auto id = created->body.substr(7, 32);  // {"id":"<32 hex>",...
    connection.send(post_request("/api/v1/invoices/" + id + "/finalize", ""));
    auto finalized = connection.read_response();
    if (!finalized || finalized->status != 200) {
      state.SkipWithError("finalize failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateFinalize_Http)->Threads(1)->Threads(16)->UseRealTime();

// --- the floor: the four commits through the C API ---------------------------

std::mutex g_raw_writer;
std::atomic<std::uint64_t> g_raw_ids{0};

using bench::bind_text;
using bench::RawSqlite;

void BM_FourCommits_Sqlite(benchmark::State& state) {
  RawSqlite raw((world().dir / "brevano.db").string());
  bench::InvoiceCommits invoice(raw, g_raw_writer, "raw-2025", "2025-");
  auto* audit = raw.prepare(
      "INSERT INTO audit_log (company_id, user_id, action, entity, entity_id, detail) VALUES "
      "('default', NULL, 'finalize', 'invoice', ?1, ?2)");

  const std::string issue = "2025-06-01";
  for (auto _ : state) {
    const auto id = fmt::format("raw{:029x}", ++g_raw_ids);
    const auto number = invoice.create_and_number(id, issue, std::nullopt);
    const bool ok = number && raw.transaction(g_raw_writer, [&] {
      bind_text(audit, 1, id);
      bind_text(audit, 2, *number);
      return raw.run(audit);
    });
    if (!ok) {
      state.SkipWithError(sqlite3_errmsg(raw.db));
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FourCommits_Sqlite)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
