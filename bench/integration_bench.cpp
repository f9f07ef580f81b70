// A shop pushing paid sales through the integration API, under load.
//
// POST /api/v1/integration/sales (a new reference each time, the customer an
// existing relation, finalised and paid) at 1 and 16 concurrent clients, each
// over its own kept-alive connection with a valid API key. Beside it, in the
// same run:
//   - one Argon2 verification of the key's secret alone (the key check's cost
//     per request), at 1 and 16 threads;
//   - the floor: per request one such verification plus the seven commits
//     the sale makes (last use of the key, the draft with its line, the
//     reference, the counter draw, the numbered document, the payment, the
//     status), run through the sqlite3 C API with the same in-process writer
//     lock the store uses, at the same concurrency.
// Target: the HTTP figures within 1.5x of the floor.
//
// Each also reports "cpu_ms_per_op": the whole process's CPU time over the
// run (server threads included) per sale or verification, all clients
// together. On a loaded machine the wall times swing with what else runs;
// the CPU time much less, so it shows the work done beside them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "../tests/http/raw_client.hpp"
#include "api/router.hpp"
#include "api_setup.hpp"
#include "auth/password.hpp"
#include "http/server.hpp"
#include "relations/relation.hpp"
#include "sqlite_floor.hpp"
#include "storage/api_keys.hpp"
#include "storage/relations.hpp"

namespace {

using namespace brevano;

constexpr std::string_view kKeyId = "0123456789abcdef0123456789abcdef";

struct World {
  std::string secret;
  std::string hash;
  std::unique_ptr<http::Server> server;
};

World* make_world(const bench::MigratedDatabase& db) {
  auto* made = new World;  // lives until the process ends, like the server
  made->secret = auth::random_token();
  made->hash = bench::must(auth::hash_password(made->secret), "hash the key's secret");
  bench::must(storage::insert_api_key(*db.pool, kKeyId, "default", "bench", made->hash, "qvd_0123",
                                      std::chrono::system_clock::now()),
              "add an API key");
  relations::Relation relation;
  relation.company_id = "default";
  relation.id = "000001";
  relation.name = "Klant BV";
  bench::must(storage::SqliteRelationRepository(*db.pool).insert(relation), "add a relation");
  made->server = bench::must(
      http::Server::start(api::api_router(bench::app_state(db.pool)), {}, http::ServerOptions{}),
      "start the server");
  return made;
}

// The database goes with its folder when the program ends; the server,
// which keeps the pool open, is left running to the end.
const bench::MigratedDatabase& database() {
  static const bench::MigratedDatabase db;
  return db;
}

// Built once, by whichever benchmark thread comes first.
World& world() {
  static World* const made = make_world(database());
  return *made;
}

// The process's CPU time from construction to finish(), per operation of
// the run, as the counter "cpu_ms_per_op"; measured by the first thread
// only (the loop starts and ends for all threads together).
class ProcessCpu {
 public:
  explicit ProcessCpu(const benchmark::State& state) : first_(state.thread_index() == 0) {
    if (first_) start_ = now_ms();
  }
  void finish(benchmark::State& state) const {
    if (!first_ || state.iterations() == 0) return;
    const auto operations = static_cast<double>(state.iterations()) * state.threads();
    state.counters["cpu_ms_per_op"] = (now_ms() - start_) / operations;
  }

 private:
  static double now_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
  }

  bool first_;
  double start_ = 0;
};

std::atomic<std::uint64_t> g_sales{0};

void BM_PaidSale_Http(benchmark::State& state) {
  auto& w = world();
  http::testing::RawConnection connection(w.server->port());
  const std::string authorization = fmt::format("Bearer qvd_{}_{}", kKeyId, w.secret);
  const ProcessCpu cpu(state);
  for (auto _ : state) {
    const auto body = fmt::format(
        R"({{"external_ref":"S-{}","customer":{{"relation_id":"000001"}},"paid":true,)"
        R"("lines":[{{"description":"Advies","quantity":"2","unit":"uur","unit_price":"85.50"}}]}})",
        ++g_sales);
    connection.send(fmt::format(
        "POST /api/v1/integration/sales HTTP/1.1\r\nHost: bench\r\nAuthorization: {}\r\n"
        "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        authorization, body.size(), body));
    auto answer = connection.read_response();
    if (!answer || answer->status != 200 ||
        answer->body.find(R"("open":"0.00")") == std::string::npos ||
        answer->body.find(R"("status":"paid")") == std::string::npos) {
      state.SkipWithError("sale failed");
      break;
    }
  }
  cpu.finish(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaidSale_Http)->Threads(1)->Threads(16)->UseRealTime();

bool verify_key(const World& w) {
  const auto matched = auth::verify_password(w.secret, w.hash);
  return matched && *matched;
}

void BM_Argon2Verify(benchmark::State& state) {
  const auto& w = world();
  const ProcessCpu cpu(state);
  for (auto _ : state) {
    if (!verify_key(w)) {
      state.SkipWithError("verification failed");
      break;
    }
  }
  cpu.finish(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Argon2Verify)->Threads(1)->Threads(16)->UseRealTime();

// --- the floor: one verification and the sale's commits through the C API --

std::mutex g_raw_writer;
std::atomic<std::uint64_t> g_raw_ids{0};

using bench::bind_text;

void BM_PaidSale_Floor(benchmark::State& state) {
  const auto& w = world();
  bench::RawSqlite raw(database().path);
  bench::InvoiceCommits invoice(raw, g_raw_writer, "raw-2025", "2025-");
  auto* last_used = raw.prepare("UPDATE api_keys SET last_used_at = ?2 WHERE id = ?1");
  auto* reference = raw.prepare(
      "INSERT OR IGNORE INTO external_refs (company_id, entity_type, external_ref, entity_id, "
      "created_at) VALUES ('default', 'document', ?1, ?2, ?3)");
  auto* payment = raw.prepare(
      "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on, method, reference) "
      "VALUES ('default', ?2, ?1, '206.91', ?3, 'external', ?4)");
  auto* status =
      raw.prepare("UPDATE invoices SET status = 'paid' WHERE company_id = 'default' AND id = ?1");

  // One statement in a commit of its own.
  const auto alone = [&](sqlite3_stmt* statement) {
    return raw.transaction(g_raw_writer, [&] { return raw.run(statement); });
  };
  const std::string key_id(kKeyId);
  const std::string now = "2025-06-01T12:00:00Z";
  const std::string issue = "2025-06-01";
  const ProcessCpu cpu(state);
  for (auto _ : state) {
    const auto n = ++g_raw_ids;
    const auto id = fmt::format("raw{:029x}", n);
    const auto sale = fmt::format("R-{}", n);
    const auto payment_id = fmt::format("pay{:029x}", n);
    bool ok = verify_key(w);
    bind_text(last_used, 1, key_id);
    bind_text(last_used, 2, now);
    ok = ok && alone(last_used) && invoice.create(id, issue, std::nullopt);
    bind_text(reference, 1, sale);
    bind_text(reference, 2, id);
    bind_text(reference, 3, now);
    ok = ok && alone(reference) && invoice.number(id, issue, std::nullopt);
    bind_text(payment, 1, id);
    bind_text(payment, 2, payment_id);
    bind_text(payment, 3, issue);
    bind_text(payment, 4, sale);
    ok = ok && alone(payment);
    bind_text(status, 1, id);
    ok = ok && alone(status);
    if (!ok) {
      state.SkipWithError(sqlite3_errmsg(raw.db));
      break;
    }
  }
  cpu.finish(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaidSale_Floor)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
