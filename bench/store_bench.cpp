// The document store against its floor: the same statements run directly
// through the sqlite3 C API, each prepared once, reading columns by position
// into the same records. Target: the store within 1.5x of the floor.
//
//   insert of a 20-line document (one transaction), get by id (document and
//   its lines in one read transaction), list of a company with 10,000
//   documents of 5 lines each (the documents, then all lines of the company
//   in one plain scan grouped in memory, in one read transaction, as the
//   store does). reports_bench lists 100,000.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <unordered_map>

#include "sqlite_floor.hpp"
#include "storage/invoices.hpp"
#include "storage/relations.hpp"

namespace {

using brevano::storage::SqliteInvoiceRepository;
using namespace brevano::invoicing;

// Seeds the shared database and is also the count that the list benchmarks check and the modulus
// of the get benchmarks, so the three stay in step.
constexpr int kListDocuments = 10'000;

// Lines are numbered from 1 and all carry the same prices. The due date is set in every document
// made here, which Floor::insert relies on, since it reads that date without testing for its
// absence.
Invoice make_document(const std::string& id, int lines) {
  Invoice invoice;
  invoice.company_id = "acme";
  invoice.id = id;
  invoice.relation_id = "000001";
  invoice.issue_date = *brevano::core::Date::parse("2025-03-01");
  invoice.due_date = *brevano::core::Date::parse("2025-03-31");
  invoice.reference = "PO 42";
  invoice.notes = "Met dank voor uw opdracht";
  for (int n = 1; n <= lines; ++n) {
    invoice.lines.push_back(InvoiceLine{n, LineType::Item, "Werkzaamheden " + std::to_string(n),
                                        "1.5", "uur", "95.00", VatTreatment::Standard, "10",
                                        std::nullopt});
  }
  return invoice;
}

// One migrated database file with a relation, opened as a pool and as a bare
// connection for the floor.
struct Database : brevano::bench::MigratedDatabase {
  // The relation goes in first because every document made below names it as 000001. With
  // `documents` at 0 the database holds only that relation, which is what the insert benchmarks
  // start from. A failed insert aborts, so nothing is measured on a half-filled database.
  explicit Database(int documents) {
    brevano::relations::Relation relation;
    relation.company_id = "acme";
    relation.id = "000001";
    relation.name = "Klant";
    if (!brevano::storage::SqliteRelationRepository(*pool).insert(relation)) std::abort();
    SqliteInvoiceRepository repository(*pool);
    for (int n = 0; n < documents; ++n) {
      if (!repository.insert(make_document("list-" + std::to_string(n), 5))) std::abort();
    }
  }
};

// Built on the first call and kept until the program ends, so the 10,000 documents and their
// 50,000 lines are written once, however often the get and list benchmarks are run. Those
// benchmarks call it before their timed loop, which keeps the seeding out of the measurement.
Database& list_database() {
  static Database database(kListDocuments);
  return database;
}

// ---------------------------------------------------------------- the floor

using brevano::bench::bind_optional;
using brevano::bench::bind_text;
using brevano::bench::optional_text;
using brevano::bench::prepare;
using brevano::bench::run;
using brevano::bench::text;

// Borrows the connection and owns the statements prepared on it, so a Floor has to go before the
// database that supplied `db`. The methods share these statements: each one binds, steps and
// resets them in turn, so a Floor serves one call at a time.
struct Floor {
  explicit Floor(sqlite3* db)
      : db(db),
        begin(prepare(db, "BEGIN IMMEDIATE")),
        commit(prepare(db, "COMMIT")),
        insert_invoice(prepare(
            db,
            "INSERT INTO invoices (company_id, id, kind, number, source_id, relation_id, "
            "issue_date, due_date, currency, reference, notes, discount_pct, oss_country, status, "
            "prices_include_vat) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)")),
        insert_line(prepare(
            db,
            "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, line_type, description, "
            "quantity, unit, unit_price, vat, discount_pct, catalog_item_id) VALUES "
            "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)")),
        select_invoice(prepare(
            db,
            "SELECT company_id, id, kind, number, source_id, relation_id, issue_date, due_date, "
            "currency, reference, notes, discount_pct, oss_country, status, prices_include_vat "
            "FROM invoices WHERE company_id = ?1 AND id = ?2")),
        select_invoices(prepare(
            db,
            "SELECT company_id, id, kind, number, source_id, relation_id, issue_date, due_date, "
            "currency, reference, notes, discount_pct, oss_country, status, prices_include_vat "
            "FROM invoices WHERE company_id = ?1 AND (?2 = '' OR kind = ?2) AND (?3 = '' OR "
            "status = ?3) ORDER BY created_at DESC")),
        select_lines(
            prepare(db,
                    "SELECT line_nr, line_type, description, quantity, unit, unit_price, vat, "
                    "discount_pct, catalog_item_id FROM invoice_lines WHERE company_id = ?1 AND "
                    "invoice_id = ?2 ORDER BY line_nr")),
        select_company_lines(prepare(
            db,
            "SELECT invoice_id, line_nr, line_type, description, quantity, unit, unit_price, vat, "
            "discount_pct, catalog_item_id FROM invoice_lines NOT INDEXED WHERE company_id = ?1")),
        begin_read(prepare(db, "BEGIN")),
        end_read(prepare(db, "ROLLBACK")) {}
  // A new statement member has to be added to this list as well, or it stays open on the
  // connection.
  ~Floor() {
    for (auto* stmt : {begin, commit, insert_invoice, insert_line, select_invoice, select_invoices,
                       select_lines, select_company_lines, begin_read, end_read}) {
      sqlite3_finalize(stmt);
    }
  }

  // Writes the document and its lines in one transaction, so a 20-line document costs 21 inserts
  // and a single commit. The document must have a due date.
  void insert(const Invoice& invoice) {
    run(begin);
    // The dates are kept in named strings because bind_text passes SQLite a pointer without
    // copying; a temporary would be gone before the insert runs.
    const std::string issue = invoice.issue_date.to_string();
    const std::string due = invoice.due_date->to_string();
    bind_text(insert_invoice, 1, invoice.company_id);
    bind_text(insert_invoice, 2, invoice.id);
    // Kind, status, line type and VAT are bound as fixed words and not read from the document, so
    // this method suits only documents shaped like those of make_document. String literals last
    // for the whole program, as SQLITE_STATIC requires.
    sqlite3_bind_text(insert_invoice, 3, "invoice", -1, SQLITE_STATIC);
    bind_optional(insert_invoice, 4, invoice.number);
    bind_optional(insert_invoice, 5, invoice.source_id);
    bind_text(insert_invoice, 6, invoice.relation_id);
    bind_text(insert_invoice, 7, issue);
    bind_text(insert_invoice, 8, due);
    bind_text(insert_invoice, 9, invoice.currency);
    bind_optional(insert_invoice, 10, invoice.reference);
    bind_optional(insert_invoice, 11, invoice.notes);
    bind_optional(insert_invoice, 12, invoice.discount_pct);
    bind_optional(insert_invoice, 13, invoice.oss_country);
    sqlite3_bind_text(insert_invoice, 14, "draft", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert_invoice, 15, invoice.prices_include_vat ? 1 : 0);
    run(insert_invoice);
    // Bindings survive a reset, so each pass sets all eleven parameters again. An absent optional
    // is bound as NULL, which clears whatever the previous line left there.
    for (const InvoiceLine& line : invoice.lines) {
      bind_text(insert_line, 1, invoice.company_id);
      bind_text(insert_line, 2, invoice.id);
      sqlite3_bind_int64(insert_line, 3, line.line_nr);
      sqlite3_bind_text(insert_line, 4, "item", -1, SQLITE_STATIC);
      bind_text(insert_line, 5, line.description);
      bind_text(insert_line, 6, line.quantity);
      bind_optional(insert_line, 7, line.unit);
      bind_text(insert_line, 8, line.unit_price);
      sqlite3_bind_text(insert_line, 9, "standard", -1, SQLITE_STATIC);
      bind_optional(insert_line, 10, line.discount_pct);
      bind_optional(insert_line, 11, line.catalog_item_id);
      run(insert_line);
    }
    run(commit);
  }

  // The statement must be standing on a row. Positions 0 to 14 follow the column list that
  // select_invoice and select_invoices have in common, so a change to one list has to be made in
  // the other and here. Texts are copied out, so the result outlives the next step; the lines are
  // left for the caller to add.
  Invoice read_invoice(sqlite3_stmt* stmt) {
    Invoice invoice;
    invoice.company_id = text(stmt, 0);
    invoice.id = text(stmt, 1);
    // A word the parser doesn't know falls back to a plain invoice, and an unreadable date below
    // to a default Date, so reading a row never fails.
    invoice.kind = doc_kind_from_text(text(stmt, 2)).value_or(DocKind::Invoice);
    invoice.number = optional_text(stmt, 3);
    invoice.source_id = optional_text(stmt, 4);
    invoice.relation_id = text(stmt, 5);
    invoice.issue_date = brevano::core::Date::parse(text(stmt, 6)).value_or(brevano::core::Date());
    if (auto due = optional_text(stmt, 7)) {
      invoice.due_date = brevano::core::Date::parse(*due).value_or(brevano::core::Date());
    }
    invoice.currency = text(stmt, 8);
    invoice.reference = optional_text(stmt, 9);
    invoice.notes = optional_text(stmt, 10);
    invoice.discount_pct = optional_text(stmt, 11);
    invoice.oss_country = optional_text(stmt, 12);
    invoice.status = parse_invoice_status(text(stmt, 13));
    invoice.prices_include_vat = sqlite3_column_int64(stmt, 14) != 0;
    return invoice;
  }

  // A line row from column `first` on.
  static InvoiceLine read_line(sqlite3_stmt* stmt, int first) {
    // get passes 0 and list passes 1, because the company-wide query puts invoice_id in front. The
    // description, for example, is column 2 in the first and column 3 in the second.
    InvoiceLine line;
    line.line_nr = sqlite3_column_int64(stmt, first);
    line.line_type = text(stmt, first + 1) == "text" ? LineType::Text : LineType::Item;
    line.description = text(stmt, first + 2);
    line.quantity = text(stmt, first + 3);
    line.unit = optional_text(stmt, first + 4);
    line.unit_price = text(stmt, first + 5);
    line.vat = vat_treatment_from_text(text(stmt, first + 6)).value_or(VatTreatment::Standard);
    line.discount_pct = optional_text(stmt, first + 7);
    line.catalog_item_id = optional_text(stmt, first + 8);
    return line;
  }

  // Both queries run inside one read transaction, so the document and its lines come from the same
  // snapshot. An unknown id skips the line query and gives nullopt.
  std::optional<Invoice> get(const std::string& company, const std::string& id) {
    run(begin_read);
    bind_text(select_invoice, 1, company);
    bind_text(select_invoice, 2, id);
    std::optional<Invoice> invoice;
    if (sqlite3_step(select_invoice) == SQLITE_ROW) invoice = read_invoice(select_invoice);
    // Only one step was taken, so the statement may still be on its row; SQLite refuses new
    // bindings until it is reset.
    sqlite3_reset(select_invoice);
    if (invoice) {
      bind_text(select_lines, 1, invoice->company_id);
      bind_text(select_lines, 2, invoice->id);
      while (sqlite3_step(select_lines) == SQLITE_ROW) {
        invoice->lines.push_back(read_line(select_lines, 0));
      }
      sqlite3_reset(select_lines);
    }
    // Nothing was written, so the rollback merely ends the read transaction.
    run(end_read);
    return invoice;
  }

  // Takes two queries whatever the number of documents: the first fills the vector, the second
  // hands each line to its document through a map from id to position.
  std::vector<Invoice> list(const std::string& company) {
    run(begin_read);
    bind_text(select_invoices, 1, company);
    sqlite3_bind_text(select_invoices, 2, "", 0, SQLITE_STATIC);
    sqlite3_bind_text(select_invoices, 3, "", 0, SQLITE_STATIC);
    std::vector<Invoice> invoices;
    while (sqlite3_step(select_invoices) == SQLITE_ROW) {
      invoices.push_back(read_invoice(select_invoices));
    }
    sqlite3_reset(select_invoices);
    // The keys are views into the ids held by `invoices`, so the map is built only once that
    // vector has stopped growing. A reallocation would move short ids, which are stored inside the
    // string object, and leave the views dangling. Appending to a document's lines doesn't move
    // its id.
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(invoices.size());
    for (std::size_t i = 0; i < invoices.size(); ++i) index.emplace(invoices[i].id, i);
    bind_text(select_company_lines, 1, company);
    while (sqlite3_step(select_company_lines) == SQLITE_ROW) {
      // Looks the id up straight from SQLite's buffer, without making a string per line. The view
      // holds only until the next step or reset.
      const std::string_view id(
          reinterpret_cast<const char*>(sqlite3_column_text(select_company_lines, 0)),
          sqlite3_column_bytes(select_company_lines, 0));
      const auto found = index.find(id);
      // Lines whose document isn't in the list are passed over. The scan has no ORDER BY, so lines
      // are appended in the order it yields them, where get sorts by line_nr.
      if (found != index.end()) {
        invoices[found->second].lines.push_back(read_line(select_company_lines, 1));
      }
    }
    sqlite3_reset(select_company_lines);
    run(end_read);
    return invoices;
  }

  sqlite3* db;
  sqlite3_stmt* begin;
  sqlite3_stmt* commit;
  sqlite3_stmt* insert_invoice;
  sqlite3_stmt* insert_line;
  sqlite3_stmt* select_invoice;
  sqlite3_stmt* select_invoices;
  sqlite3_stmt* select_lines;
  sqlite3_stmt* select_company_lines;
  sqlite3_stmt* begin_read;
  sqlite3_stmt* end_read;
};

// ---------------------------------------------------------------- benchmarks

void BM_Insert20Lines_Store(benchmark::State& state) {
  Database database(0);
  SqliteInvoiceRepository repository(*database.pool);
  Invoice invoice = make_document("", 20);
  int n = 0;
  for (auto _ : state) {
    // Every pass needs an id of its own. The count restarts at 0 on each call of this function,
    // which is fine because each call also makes a new database.
    invoice.id = "store-" + std::to_string(n++);
    if (!repository.insert(invoice)) state.SkipWithError("insert failed");
  }
}

void BM_Insert20Lines_Floor(benchmark::State& state) {
  Database database(0);
  // Declared after the database, so its statements are finalised before the connection is closed.
  Floor floor(database.raw);
  Invoice invoice = make_document("", 20);
  int n = 0;
  for (auto _ : state) {
    invoice.id = "floor-" + std::to_string(n++);
    floor.insert(invoice);
  }
}

void BM_GetById_Store(benchmark::State& state) {
  SqliteInvoiceRepository repository(*list_database().pool);
  int n = 0;
  for (auto _ : state) {
    // The modulus keeps every lookup on a seeded id: pass 9,999 asks for list-9999 and pass 10,000
    // starts again at list-0.
    auto invoice = repository.get("acme", "list-" + std::to_string(n++ % kListDocuments));
    // The result has two layers to check: whether the call succeeded, and whether it found a
    // document.
    if (!invoice || !*invoice) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(invoice);
  }
}

void BM_GetById_Floor(benchmark::State& state) {
  Floor floor(list_database().raw);
  int n = 0;
  for (auto _ : state) {
    auto invoice = floor.get("acme", "list-" + std::to_string(n++ % kListDocuments));
    if (!invoice) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(invoice);
  }
}

void BM_List10k_Store(benchmark::State& state) {
  SqliteInvoiceRepository repository(*list_database().pool);
  for (auto _ : state) {
    auto invoices = repository.list("acme", std::nullopt, std::nullopt);
    if (!invoices || invoices->size() != kListDocuments) state.SkipWithError("list failed");
    // Keeps the compiler from discarding the unused result. The list is also destroyed inside the
    // pass, so freeing it counts in the time, here and in the floor alike.
    benchmark::DoNotOptimize(invoices);
  }
}

void BM_List10k_Floor(benchmark::State& state) {
  Floor floor(list_database().raw);
  for (auto _ : state) {
    auto invoices = floor.list("acme");
    if (invoices.size() != kListDocuments) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(invoices);
  }
}

// Work on one document is shown in microseconds and whole lists in milliseconds; each store
// benchmark is followed by its floor in the same unit, so the ratio can be read from neighbouring
// rows.
BENCHMARK(BM_Insert20Lines_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Insert20Lines_Floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetById_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetById_Floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_List10k_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_List10k_Floor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
