// Connector syncs against loopback fakes.
//
// A WooCommerce sync of 25 new orders (each a new customer, an invoice with
// one line, finalised) and a Mollie sync of 100 new payments booked on
// invoices of the company, each as the manual sync and the scheduler run it
// (load, one request, the imports, the run recorded). Beside them: the
// fake's own answer time (the same GET alone), and the same commits through
// the sqlite3 C API. Target: each sync within 1.5x of its floor plus the
// fake's answer time.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "api/app_state.hpp"
#include "api/connectors/integration_record.hpp"
#include "api/connectors/sync_run.hpp"
#include "api_setup.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "net/http_client.hpp"
#include "relations/relation.hpp"
#include "sqlite_floor.hpp"
#include "storage/counters.hpp"
#include "storage/integrations.hpp"
#include "storage/invoices.hpp"
#include "storage/relations.hpp"

namespace {

using namespace brevano;

// Times whole connector syncs against HTTP servers running in this same process, then times the
// parts separately: the bare GET and the bare database work. All benchmarks share world(), built
// on first use with one database, two fakes and two integrations, so rows pile up from one
// iteration to the next. Fresh numbers from g_serial keep each answer new, which the syncs need to
// reach their expected count. The floors open their own connection to the same database file and
// mark their references and relation ids with an f or F, so these stay apart from what the syncs
// write.
constexpr int kOrders = 25;
constexpr int kPayments = 100;
// Payment i goes to invoice i % kInvoices; with both counts at 100, one sync books exactly one
// payment on each invoice.
constexpr int kInvoices = 100;

// A service on 127.0.0.1 whose every answer `answer()` writes afresh.
class FakeService {
 public:
  explicit FakeService(std::function<std::string()> answer) : answer_(std::move(answer)) {
    // The pattern matches any GET path, so the fake checks neither path nor query. The handler
    // runs on the server's threads, so answer_ must be callable from a thread other than the
    // benchmark's.
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(answer_(), "application/json");
    });
    // Binding before the thread starts means the free port the system picked is known here, and
    // url() is right once the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks for as long as the server runs, hence its own thread. The wait
    // that follows keeps a first request, or an early stop(), from coming before the server is up.
    // The thread captures this, so the object must stay where it was built.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeService() {
    // Stopping first lets listen_after_bind() return; a join before that would wait forever, and
    // destroying the thread unjoined would end the program.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::function<std::string()> answer_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// One number source for both fakes and both floors, atomic because the fakes draw from it on
// server threads. Values are never reused, but an import may see gaps, since the plain GET
// benchmarks draw numbers too.
std::atomic<long> g_serial{0};

// 25 orders never seen before, one line each.
std::string woocommerce_orders() {
  std::string out = "[";
  for (int i = 0; i < kOrders; ++i) {
    // Drawn once per order and kept, since the id, the number, the last name and the e-mail
    // address must all carry the same value. The new address is what makes each order a new
    // customer. The amounts agree with each other: 2 x 10.00 is 20.00, and 21% of that is 4.20.
    const long id = ++g_serial;
    out += fmt::format(
        R"({}{{"id":{},"number":"{}","date_modified_gmt":"2025-05-01T10:00:00",)"
        R"("date_created_gmt":"2025-05-01T09:00:00","billing":{{"first_name":"Klant",)"
        R"("last_name":"{}","email":"klant{}@example.com","address_1":"Kade 1","postcode":"1234 AB",)"
        R"("city":"Delft"}},"line_items":[{{"name":"Thee","quantity":2,"price":"10.00",)"
        R"("subtotal":"20.00","subtotal_tax":"4.20"}}]}})",
        i == 0 ? "" : ",", id, id, id, id);
  }
  return out + "]";
}

// 100 paid payments never seen before, on invoices F0000..F0099.
std::string mollie_payments() {
  std::string out = R"({"_embedded":{"payments":[)";
  for (int i = 0; i < kPayments; ++i) {
    // The description carries the invoice number in the form World gives its invoices: i = 7
    // yields "Factuur F0007". Changing the width in one place only would leave the payments
    // without an invoice.
    out += fmt::format(
        R"({}{{"id":"tr_{}","status":"paid","description":"Factuur F{:04}",)"
        R"("amount":{{"value":"1.00","currency":"EUR"}},"paidAt":"2025-05-01T10:00:00+02:00"}})",
        i == 0 ? "" : ",", ++g_serial, i % kInvoices);
  }
  // Closes the payments array, the _embedded object and the outer object, in that order.
  return out + "]}}";
}

// The shared setting of all benchmarks here: a migrated database, the application state over its
// pool, and a running fake for each provider with the integration that points at it.
struct World {
  // The members are built before this body runs, so both fakes are already listening when their
  // addresses go into the integrations below.
  World() {
    state = bench::app_state(db.pool);
    // Relation 000001 is drawn from the company's counter, as every relation
    // is, so the imported customers are numbered after it.
    bench::must(storage::next_sequence(*db.pool, "default", "relation"), "draw a relation id");
    relations::Relation customer;
    customer.company_id = "default";
    customer.id = "000001";
    customer.name = "Klant";
    bench::must(storage::SqliteRelationRepository(*db.pool).insert(customer), "add a relation");
    storage::SqliteInvoiceRepository invoices(*db.pool);
    // Creates F0000 to F0099 as sent invoices of 1 x 100.00, so a payment of 1.00 covers only a
    // small part of one.
    for (int i = 0; i < kInvoices; ++i) {
      invoicing::Invoice invoice;
      invoice.company_id = "default";
      invoice.id = core::new_uuid_hex();
      invoice.number = fmt::format("F{:04}", i);
      invoice.relation_id = "000001";
      invoice.status = invoicing::InvoiceStatus::Sent;
      invoicing::InvoiceLine line;
      line.line_nr = 1;
      line.description = "Advies";
      line.quantity = "1";
      line.unit_price = "100.00";
      invoice.lines.push_back(line);
      bench::must(invoices.insert(invoice), "add an invoice");
    }
    // The fake's address goes in as the provider's base address, which sends the sync to the
    // loopback server instead of the real service.
    woocommerce_id = add("woocommerce", R"({"base_url":")" + shop.url() + R"("})",
                         R"({"consumer_key":"ck","consumer_secret":"cs"})");
    mollie_id = add("mollie", R"({"api_base":")" + mollie.url() + R"("})", R"({"api_key":"k"})");
  }

  // Stores an integration for company default and returns its new id, the handle by which sync()
  // later runs it. A failed insert ends the program through must().
  std::string add(std::string provider, std::string config, std::string credentials) {
    storage::NewIntegration integration{.id = core::new_uuid_hex(),
                                        .provider = std::move(provider),
                                        .name = "bench",
                                        .config_json = std::move(config),
                                        .credentials_enc = std::move(credentials),
                                        .created_at = core::system_now()};
    bench::must(storage::insert_integration(*db.pool, "default", integration), "add integration");
    return integration.id;
  }

  // Declaration order matters: the database is built first and destroyed last, so the state that
  // shares its pool and the fakes are gone before it.
  bench::MigratedDatabase db;
  std::shared_ptr<api::AppState> state;
  FakeService shop{woocommerce_orders};
  FakeService mollie{mollie_payments};
  std::string woocommerce_id;
  std::string mollie_id;
};

World& world() {
  // Built by the first caller. The benchmarks call it before their loops, so the set-up does not
  // enter the timings.
  static World made;
  return made;
}

void sync(benchmark::State& state, const std::string& id, std::uint32_t expected) {
  auto& w = world();
  for (auto _ : state) {
    const auto run = api::run_sync(*w.state, "default", id, api::load_and_sync, core::system_now);
    // A sync can succeed and still import less than it was sent, for instance if numbers came back
    // a second time; comparing the count keeps such a cheap run from passing as a result.
    if (!run.outcome || run.outcome->processed != expected) {
      state.SkipWithError(run.outcome ? "too few processed" : run.outcome.error().debug().c_str());
      // SkipWithError() only marks the run as failed; leaving the loop is up to the caller.
      break;
    }
  }
}

void BM_WooCommerceSync25(benchmark::State& state) {
  sync(state, world().woocommerce_id, kOrders);
}
// Real time, because the sync waits on a socket while the fake works on another thread, and the
// CPU time of this thread would miss both.
BENCHMARK(BM_WooCommerceSync25)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MollieSync100(benchmark::State& state) {
  sync(state, world().mollie_id, kPayments);
}
BENCHMARK(BM_MollieSync100)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- the fakes' own answer time -----------------------------------------------

void fetch(benchmark::State& state, const std::string& url) {
  // Uses the connectors' own client options, so this GET is made under the same settings as the
  // sync's request. The client is made once, outside the timing.
  const auto client = *net::HttpClient::make(api::connector_client_options());
  for (auto _ : state) {
    net::HttpRequest request;
    request.url = url;
    // The measured time includes writing the body, since the fake composes its orders or payments
    // anew for each request.
    auto answer = client.send(request);
    if (!answer || answer->status != 200) {
      state.SkipWithError("fake did not answer");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
}

void BM_WooCommerceFakeAnswer(benchmark::State& state) {
  fetch(state, world().shop.url() + "/wp-json/wc/v3/orders");
}
BENCHMARK(BM_WooCommerceFakeAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MollieFakeAnswer(benchmark::State& state) {
  fetch(state, world().mollie.url() + "/v2/payments?limit=100");
}
BENCHMARK(BM_MollieFakeAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- the floors -----------------------------------------------------------------

// The run's record: the integration's last values and a run-log row.
struct RunRecord {
  // Prepares both statements on the given connection, which must stay open as long as this object
  // is used. The rows go under company floor, apart from the default company the syncs use.
  explicit RunRecord(bench::RawSqlite& raw)
      : update(raw.prepare("UPDATE integrations SET last_cursor = COALESCE(?2, last_cursor), "
                           "last_status = 'ok', last_note = 'n', last_sync_at = ?3 WHERE "
                           "company_id = 'floor' AND id = ?1")),
        insert(raw.prepare("INSERT INTO integration_runs (company_id, id, integration_id, "
                           "started_at, finished_at, status, processed, skipped, note) VALUES "
                           "('floor', ?1, 'x', ?2, ?2, 'ok', 1, 0, 'n')")) {}
  // Makes two separate transactions, one for the update and one for the log row. The && skips the
  // second when the first fails, and the caller sees one false.
  bool write(bench::RawSqlite& raw, std::mutex& writer) {
    const std::string now = core::rfc3339_utc(core::system_now());
    const std::string id = core::new_uuid_hex();
    return raw.transaction(writer, [&] {
      bench::bind_text(update, 1, "x");
      // With a NULL here, COALESCE keeps the cursor already stored, as in a run that brings no new
      // one.
      sqlite3_bind_null(update, 2);
      bench::bind_text(update, 3, now);
      return raw.run(update);
    }) && raw.transaction(writer, [&] {
      bench::bind_text(insert, 1, id);
      bench::bind_text(insert, 2, now);
      return raw.run(insert);
    });
  }
  sqlite3_stmt* update;
  sqlite3_stmt* insert;
};

// Looking up and writing outside references, company `default`.
struct References {
  explicit References(bench::RawSqlite& raw)
      : find(raw.prepare("SELECT entity_id FROM external_refs WHERE company_id = 'default' AND "
                         "entity_type = ?1 AND external_ref = ?2")),
        put(raw.prepare(
            "INSERT OR IGNORE INTO external_refs (company_id, entity_type, "
            "external_ref, entity_id, created_at) VALUES ('default', ?1, ?2, ?3, ?4)")) {}
  // True when no row comes back, which includes a failing step. The reset readies the statement
  // for the next pair of bindings.
  bool absent(const std::string& type, const std::string& ref) {
    bench::bind_text(find, 1, type);
    bench::bind_text(find, 2, ref);
    const bool found = sqlite3_step(find) == SQLITE_ROW;
    sqlite3_reset(find);
    return !found;
  }
  // Only binds; the caller runs put inside a transaction of its own choosing. The WooCommerce
  // floor commits a reference alone, the Mollie floor commits it together with the payment.
  void bind_put(const std::string& type, const std::string& ref, const std::string& entity,
                const std::string& now) {
    bench::bind_text(put, 1, type);
    bench::bind_text(put, 2, ref);
    bench::bind_text(put, 3, entity);
    bench::bind_text(put, 4, now);
  }
  sqlite3_stmt* find;
  sqlite3_stmt* put;
};

void BM_WooCommerceFloor25(benchmark::State& state) {
  auto& w = world();
  // A connection of its own to the file the syncs write, so the floor meets the same tables and
  // the same amount of data.
  bench::RawSqlite raw(w.db.path);
  std::mutex writer;
  RunRecord record(raw);
  References refs(raw);
  bench::InvoiceCommits documents(raw, writer, "floor-invoice", "W");
  // Counts under floor-relation and not under relation, so the floor's draws leave the numbering
  // of the synced customers alone.
  auto* raise = raw.prepare(
      "INSERT INTO sequences (company_id, name, current) VALUES ('default', 'floor-relation', 1) "
      "ON CONFLICT(company_id, name) DO UPDATE SET current = current + 1");
  auto* read = raw.prepare(
      "SELECT current FROM sequences WHERE company_id = 'default' AND name = 'floor-relation'");
  auto* insert_relation = raw.prepare(
      "INSERT INTO relations (company_id, id, name, contact, email, telephone, commerce_nr, "
      "tax_ident, lang, street, postal_code, city, country, iban, sepa_mandate_ref, "
      "sepa_mandate_date, default_discount_pct, segment) VALUES ('default', ?1, ?2, NULL, ?3, "
      "NULL, NULL, NULL, 'nl', 'Kade 1', '1234 AB', 'Delft', 'NL', NULL, NULL, NULL, NULL, "
      "'consument')");
  auto* load = raw.prepare(
      "SELECT line_nr, line_type, description, quantity, unit, unit_price, vat, discount_pct, "
      "catalog_item_id FROM invoice_lines WHERE company_id = 'default' AND invoice_id = ?1");
  for (auto _ : state) {
    // Carries success through the chain of steps: after the first failure the && tests skip the
    // remaining statements, the order loop ends, and the error is reported once below.
    bool ok = true;
    for (int i = 0; i < kOrders && ok; ++i) {
      const long serial = ++g_serial;
      const std::string email = fmt::format("floor{}@example.com", serial);
      const std::string customer_ref = "woo-cust-" + email;
      const std::string order_ref = fmt::format("woo-order-f{}", serial);
      const std::string now = core::rfc3339_utc(core::system_now());
      ok = refs.absent("relation", customer_ref);
      std::string relation_id;
      // Raise and read share a transaction, so the value read belongs to this raise. A count of 1
      // becomes F000001, which cannot clash with the plain digits of relation 000001.
      ok = ok && raw.transaction(writer, [&] {
        if (!raw.run(raise) || sqlite3_step(read) != SQLITE_ROW) return false;
        relation_id = fmt::format("F{:06}", sqlite3_column_int64(read, 0));
        sqlite3_reset(read);
        return true;
      });
      // The relation and its reference are committed one after the other, not together. With the
      // counter and the document reference that makes four transactions per order, besides what
      // create_and_number() does.
      ok = ok && raw.transaction(writer, [&] {
        bench::bind_text(insert_relation, 1, relation_id);
        bench::bind_text(insert_relation, 2, "Klant " + std::to_string(serial));
        bench::bind_text(insert_relation, 3, email);
        return raw.run(insert_relation);
      });
      ok = ok && raw.transaction(writer, [&] {
        refs.bind_put("relation", customer_ref, relation_id, now);
        return raw.run(refs.put);
      });
      ok = ok && refs.absent("document", order_ref);
      const std::string id = core::new_uuid_hex();
      ok = ok && documents.create_and_number(id, "2025-05-01", "2025-05-01").has_value();
      // Reads the new invoice's lines back before the document reference is written, so the floor
      // pays for that query too.
      bench::bind_text(load, 1, id);
      ok = ok && raw.run(load);
      ok = ok && raw.transaction(writer, [&] {
        refs.bind_put("document", order_ref, id, now);
        return raw.run(refs.put);
      });
    }
    // One run record per iteration, after all the orders, and only when they succeeded.
    if (!ok || !record.write(raw, writer)) {
      state.SkipWithError("a floor statement failed");
      break;
    }
  }
}
BENCHMARK(BM_WooCommerceFloor25)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MollieFloor100(benchmark::State& state) {
  auto& w = world();
  bench::RawSqlite raw(w.db.path);
  std::mutex writer;
  RunRecord record(raw);
  References refs(raw);
  auto* by_number =
      raw.prepare("SELECT id FROM invoices WHERE company_id = 'default' AND number = ?1 LIMIT 1");
  auto* document = raw.prepare(
      "SELECT company_id, id, kind, number, source_id, relation_id, issue_date, due_date, "
      "currency, reference, notes, discount_pct, oss_country, status, prices_include_vat FROM "
      "invoices WHERE company_id = 'default' AND id = ?1");
  auto* lines = raw.prepare(
      "SELECT line_nr, line_type, description, quantity, unit, unit_price, vat, discount_pct, "
      "catalog_item_id FROM invoice_lines WHERE company_id = 'default' AND invoice_id = ?1 ORDER "
      "BY line_nr");
  auto* insert_payment = raw.prepare(
      "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on, method, reference) "
      "VALUES ('default', ?1, ?2, '1.00', '2025-05-01', 'mollie', ?3)");
  // Runs after the insert in the same transaction, so it also reads the payment just added.
  // Payments stay in the database, so this query returns more rows as iterations go by.
  auto* amounts =
      raw.prepare("SELECT amount FROM payments WHERE company_id = 'default' AND invoice_id = ?1");
  // Sets a fixed status; the floor reads the amounts but computes nothing from them.
  auto* status = raw.prepare(
      "UPDATE invoices SET status = 'partially_paid' WHERE company_id = 'default' AND id = ?1");
  for (auto _ : state) {
    bool ok = true;
    for (int i = 0; i < kPayments && ok; ++i) {
      const std::string payment = fmt::format("tr_f{}", ++g_serial);
      const std::string now = core::rfc3339_utc(core::system_now());
      ok = refs.absent("mollie_payment", payment);
      bench::bind_text(by_number, 1, fmt::format("F{:04}", i % kInvoices));
      ok = ok && sqlite3_step(by_number) == SQLITE_ROW;
      // Copied into a string before the reset, because the column's text is valid only while the
      // statement stands on its row.
      const std::string invoice = ok ? bench::text(by_number, 0) : std::string();
      sqlite3_reset(by_number);
      bench::bind_text(document, 1, invoice);
      bench::bind_text(lines, 1, invoice);
      ok = ok && raw.run(document) && raw.run(lines);
      // Payment, status and reference are committed as one, so a payment cannot be kept without
      // the reference that marks it as seen. This gives 100 transactions per iteration, plus two
      // for the run record.
      ok = ok && raw.transaction(writer, [&] {
        const std::string id = core::new_uuid_hex();
        bench::bind_text(insert_payment, 1, id);
        bench::bind_text(insert_payment, 2, invoice);
        bench::bind_text(insert_payment, 3, payment);
        bench::bind_text(amounts, 1, invoice);
        bench::bind_text(status, 1, invoice);
        refs.bind_put("mollie_payment", payment, invoice, now);
        return raw.run(insert_payment) && raw.run(amounts) && raw.run(status) && raw.run(refs.put);
      });
    }
    if (!ok || !record.write(raw, writer)) {
      state.SkipWithError("a floor statement failed");
      break;
    }
  }
}
// Measured in real time like the sync it is compared with, so that waiting for the disk during
// commits counts on both sides.
BENCHMARK(BM_MollieFloor100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
