// Bank statements.
//
// Reading a 50,000-entry MT940 file and a 50,000-entry camt.053 file
// (entries/s; target at least 100,000 entries/s each).
//
// The import endpoint with a 2,000-entry MT940 statement over HTTP, beside
// the floor of the same statements through the sqlite3 C API the way the
// import runs them: one statement row, then one INSERT OR IGNORE per line,
// each its own commit. Every round imports into a company of its own, so
// every line is written. Target: within 1.5x of the floor.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "../tests/http/raw_client.hpp"
#include "api/app_state.hpp"
#include "api/router.hpp"
#include "api_setup.hpp"
#include "core/ids.hpp"
#include "http/server.hpp"
#include "payments/camt053.hpp"
#include "payments/mt940.hpp"
#include "sqlite_floor.hpp"

namespace {

using namespace brevano;

constexpr int kParsed = 50'000;
constexpr int kImported = 2'000;

// A statement line and its information, as banks write them.
std::string mt940(int entries) {
  std::string text =
      ":20:STMT-2025-03\r\n:25:NL91ABNA0417164300\r\n:28C:00001/001\r\n:60F:C250301EUR0,00\r\n";
  for (int i = 0; i < entries; ++i) {
    text += fmt::format(
        ":61:2503{:02}03{:02}C{},{:02}NTRFNONREF//B{}\r\n"
        ":86:/EREF/E2E-{}/IBAN/NL02RABO0123456789/NAME/Klant {} BV/REMI/Factuur 2025-{:04}\r\n",
        1 + i % 28, 1 + i % 28, 100 + i % 900, i % 100, i, i, i, i % 10000);
  }
  return text + ":62F:C250331EUR0,00\r\n";
}

std::string camt053(int entries) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.02\"><BkToCstmrStmt>"
      "<GrpHdr><MsgId>M1</MsgId></GrpHdr><Stmt><Id>S1</Id><Acct><Id><IBAN>NL91ABNA0417164300"
      "</IBAN></Id></Acct>\n";
  for (int i = 0; i < entries; ++i) {
    text += fmt::format(
        "<Ntry><NtryRef>R{}</NtryRef><Amt Ccy=\"EUR\">{}.{:02}</Amt><CdtDbtInd>CRDT</CdtDbtInd>"
        "<Sts>BOOK</Sts><BookgDt><Dt>2025-03-{:02}</Dt></BookgDt><ValDt><Dt>2025-03-{:02}</Dt>"
        "</ValDt><NtryDtls><TxDtls><Refs><EndToEndId>E2E-{}</EndToEndId></Refs><RltdPties><Dbtr>"
        "<Nm>Klant {} BV</Nm></Dbtr><DbtrAcct><Id><IBAN>NL02RABO0123456789</IBAN></Id></DbtrAcct>"
        "</RltdPties><RmtInf><Ustrd>Factuur 2025-{:04}</Ustrd></RmtInf></TxDtls></NtryDtls>"
        "</Ntry>\n",
        i, 100 + i % 900, i % 100, 1 + i % 28, 1 + i % 28, i, i, i % 10000);
  }
  return text + "</Stmt></BkToCstmrStmt></Document>\n";
}

template <class Parse>
void parse(benchmark::State& state, const std::string& text, Parse read) {
  for (auto _ : state) {
    auto parsed = read(text);
    if (!parsed || parsed->entries.size() != kParsed) {
      state.SkipWithError("statement not read");
      break;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations() * kParsed);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ParseMt940_50k(benchmark::State& state) {
  static const std::string text = mt940(kParsed);
  parse(state, text, payments::parse_mt940);
}
BENCHMARK(BM_ParseMt940_50k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseCamt053_50k(benchmark::State& state) {
  static const std::string text = camt053(kParsed);
  parse(state, text, payments::parse_camt053);
}
BENCHMARK(BM_ParseCamt053_50k)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- the import ---------------------------------------------------------------

struct World {
  World() {
    auto state = bench::app_state(db.pool);
    // Imports are heavy requests: no limit within the run.
    state->heavy_limiter = std::make_shared<http::RateLimiter>(1'000'000, 300);
    state->single_user = true;
    server = bench::must(http::Server::start(api::api_router(state), {}, http::ServerOptions{}),
                         "start the server");
  }

  bench::MigratedDatabase db;
  std::unique_ptr<http::Server> server;
  std::string statement = mt940(kImported);
  // The statement's lines as the reader gives them, for the floor.
  payments::ParsedStatement parsed = *payments::parse_mt940(statement);
};

World& world() {
  static World made;
  return made;
}

std::atomic<int> g_companies{0};

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

void BM_Import2k_Http(benchmark::State& state) {
  http::testing::RawConnection connection(world().server->port());
  for (auto _ : state) {
    const std::string body = fmt::format(R"({{"company_id":"http-{}","content":{}}})",
                                         ++g_companies, json_text(world().statement));
    connection.send(fmt::format(
        "POST /api/v1/bankimport HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\n\r\n{}",
        body.size(), body));
    auto response = connection.read_response();
    if (!response || response->status != 200 ||
        response->body.find(fmt::format(R"("imported":{},)", kImported)) == std::string::npos) {
      state.SkipWithError("import failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kImported);
}
BENCHMARK(BM_Import2k_Http)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_Import2k_SqliteFloor(benchmark::State& state) {
  using bench::bind_optional;
  using bench::bind_text;
  sqlite3* db = world().db.raw;
  sqlite3_stmt* statement = bench::prepare(
      db,
      "INSERT INTO bank_statements (company_id, id, account_iban, filename) VALUES (?1, ?2, "
      "?3, ?4)");
  sqlite3_stmt* line = bench::prepare(
      db,
      "INSERT OR IGNORE INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, "
      "amount, currency, counterparty_name, counterparty_iban, description, structured_ref) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)");
  const auto& parsed = world().parsed;
  for (auto _ : state) {
    // The work the import does per line besides the statement: dates and
    // amounts as text and a fresh id.
    const std::string company = fmt::format("raw-{}", ++g_companies);
    const std::string statement_id = core::new_uuid_hex();
    bind_text(statement, 1, company);
    bind_text(statement, 2, statement_id);
    bind_optional(statement, 3, parsed.account_iban);
    sqlite3_bind_null(statement, 4);
    bool ok = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    int inserted = 0;
    for (const auto& entry : parsed.entries) {
      // Bound without a copy: they must outlive the step.
      const std::string id = core::new_uuid_hex();
      const std::string booked_on = entry.booked_on.to_string();
      const std::string amount = entry.amount.to_string();
      bind_text(line, 1, company);
      bind_text(line, 2, id);
      bind_text(line, 3, statement_id);
      bind_text(line, 4, entry.bank_ref);
      bind_text(line, 5, booked_on);
      bind_text(line, 6, amount);
      bind_text(line, 7, entry.currency);
      bind_optional(line, 8, entry.counterparty_name);
      bind_optional(line, 9, entry.counterparty_iban);
      bind_text(line, 10, entry.description);
      bind_optional(line, 11, entry.structured_ref);
      ok = ok && sqlite3_step(line) == SQLITE_DONE;
      inserted += sqlite3_changes(db);
      sqlite3_reset(line);
    }
    if (!ok || inserted != kImported) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
  }
  sqlite3_finalize(statement);
  sqlite3_finalize(line);
  state.SetItemsProcessed(state.iterations() * kImported);
}
BENCHMARK(BM_Import2k_SqliteFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
