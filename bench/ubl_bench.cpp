// UBL of a 20-line invoice with two VAT groups and a document discount:
// the whole build (company, settings, relation and totals read from a
// migrated database file, then written) and the writer alone. Target: under
// 200 µs per document for the whole build.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>

#include "documents/ubl.hpp"
#include "relations/relation.hpp"
#include "storage/companies.hpp"
#include "storage/db.hpp"
#include "storage/migrations.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"

namespace {

using namespace brevano;

// The ids "acme" and "000001" are the ones World stores its company and relation under; change
// them in both places together.
invoicing::Invoice twenty_line_invoice() {
  invoicing::Invoice invoice;
  invoice.company_id = "acme";
  invoice.id = "doc1";
  invoice.number = "2025-0001";
  invoice.relation_id = "000001";
  invoice.issue_date = *core::Date::parse("2025-03-01");
  invoice.due_date = core::Date::parse("2025-03-31");
  invoice.notes = "Dank voor uw opdracht & tot ziens";
  invoice.discount_pct = "5";
  for (int i = 0; i < 20; ++i) {
    invoicing::InvoiceLine line;
    line.line_nr = i + 1;
    // The "<" here and the "&" in the notes cannot stand raw in XML text, so the measured document
    // includes characters that need escaping.
    line.description = fmt::format("Werkzaamheden <fase {}>", i + 1);
    line.quantity = fmt::format("{}.5", i % 7 + 1);
    line.unit = i % 2 ? "uur" : "stuks";
    line.unit_price = fmt::format("{}.99", 10 * i + 3);
    // The 7 lines with i divisible by 3 (0, 3, up to 18) are Reduced and the other 13 Standard,
    // which gives the two VAT groups.
    line.vat = i % 3 ? invoicing::VatTreatment::Standard : invoicing::VatTreatment::Reduced;
    if (i % 4 == 0) line.discount_pct = "10";
    invoice.lines.push_back(std::move(line));
  }
  return invoice;
}

// A database in a temporary directory of its own that lasts as long as the object. The constructor
// fills it in order of dependence: the schema, the company, then the settings and the relation
// that name that company.
struct World {
  std::filesystem::path dir;
  std::shared_ptr<storage::Pool> pool;

  World() {
    // mkdtemp overwrites the six X in place, so the pattern is kept in a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "brevano-ubl-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    pool = *storage::Pool::open((dir / "brevano.db").string());
    (void)storage::run_migrations(*pool);
    (void)storage::ensure_company(*pool, "acme", "Acme BV");
    // Only the first element names its type: it fixes the element type of the initializer list,
    // and the bare braces after it convert to that.
    for (const auto& [key, value] : {std::pair{"company_vat", "NL001234567B01"},
                                     {"company_address", "Kade 4"},
                                     {"company_postcode_city", "1000 AA Amsterdam"},
                                     {"company_email", "f@acme.test"},
                                     {"company_iban", "NL91ABNA0417164300"}}) {
      (void)storage::set_setting(*pool, "acme", key, value);
    }
    relations::Relation relation;
    relation.company_id = "acme";
    relation.id = "000001";
    relation.name = "Klant BV";
    relation.street = "Dorpsstraat 1";
    relation.postal_code = "1234 AB";
    relation.city = "Dorp";
    relation.tax_ident = "NL123456789B01";
    storage::SqliteRelationRepository relations(*pool);
    (void)relations.insert(relation);
  }
  ~World() {
    // Dropped before the directory is removed, so that this object no longer holds the database
    // when its file goes.
    pool.reset();
    std::error_code ignored;
    // With an error_code a failed removal is reported there; an exception leaving the destructor
    // would end the program.
    std::filesystem::remove_all(dir, ignored);
  }
};

void BM_BuildUbl(benchmark::State& state) {
  World world;
  const auto invoice = twenty_line_invoice();
  for (auto _ : state) {
    auto xml = documents::build_ubl(*world.pool, "acme", invoice);
    benchmark::DoNotOptimize(xml);
  }
}
BENCHMARK(BM_BuildUbl)->Unit(benchmark::kMicrosecond);

void BM_WriteUbl(benchmark::State& state) {
  World world;
  // Gathered once before the loop, so each pass only turns the same in-memory value into XML.
  const auto ubl = documents::gather_ubl_invoice(*world.pool, "acme", twenty_line_invoice());
  for (auto _ : state) {
    auto xml = documents::write_ubl_invoice(*ubl);
    benchmark::DoNotOptimize(xml);
  }
  // Written once more after the timed loop, so that taking the size adds nothing to the measured
  // time.
  state.counters["bytes"] = static_cast<double>(documents::write_ubl_invoice(*ubl).size());
}
BENCHMARK(BM_WriteUbl)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
