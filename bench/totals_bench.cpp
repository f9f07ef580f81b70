// Totals of a 20-line document: computed on every listing, rendering and
// report row, so they must stay well under 10 µs.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <vector>

#include "invoicing/totals.hpp"

namespace {

using brevano::invoicing::InvoiceLine;
using brevano::invoicing::LineType;
using brevano::invoicing::VatTreatment;

std::vector<InvoiceLine> twenty_lines() {
  const VatTreatment treatments[] = {VatTreatment::Standard, VatTreatment::Reduced,
                                     VatTreatment::Zero, VatTreatment::Exempt,
                                     VatTreatment::Reverse};
  std::vector<InvoiceLine> lines;
  for (int i = 0; i < 20; ++i) {
    InvoiceLine line;
    line.line_nr = i + 1;
    // The first line is a text line that still carries a quantity and a price, which leaves 19
    // item lines.
    line.line_type = i == 0 ? LineType::Text : LineType::Item;
    line.description = fmt::format("Line {}", i + 1);
    line.quantity = fmt::format("{}.5", i % 7 + 1);
    line.unit_price = fmt::format("{}.99", 10 * i + 3);
    line.vat = treatments[i % 5];
    // Because 4 and 5 share no factor, the five discounted lines (i = 0, 4, 8, 12, 16) fall on
    // five different treatments: Standard, Reverse, Exempt, Zero and Reduced.
    if (i % 4 == 0) line.discount_pct = "10";
    lines.push_back(std::move(line));
  }
  return lines;
}

void BM_DocumentTotals(benchmark::State& state, bool prices_include_vat, const char* discount,
                       const char* country) {
  // Built once before the loop, so formatting and allocating the lines stays out of the measured
  // time.
  const std::vector<InvoiceLine> lines = twenty_lines();
  for (auto _ : state) {
    // A null pointer has to become nullopt first, since a string_view may not be built from one.
    auto totals = brevano::invoicing::document_totals(
        lines, prices_include_vat,
        discount ? std::optional<std::string_view>(discount) : std::nullopt,
        country ? std::optional<std::string_view>(country) : std::nullopt);
    benchmark::DoNotOptimize(totals);
  }
}

BENCHMARK_CAPTURE(BM_DocumentTotals, excl_vat, false, nullptr, nullptr);
BENCHMARK_CAPTURE(BM_DocumentTotals, excl_vat_discount, false, "5", nullptr);
BENCHMARK_CAPTURE(BM_DocumentTotals, incl_vat_discount_oss, true, "5", "DE");

}  // namespace

// Defines main, so it has to stand outside the namespace.
BENCHMARK_MAIN();
