// JSON speed: decoding a 200-line invoice body (the largest body the API
// usually sees) and writing a list of 1,000 invoices (the invoice list
// answer). Targets: at least 200 MB/s each.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "invoicing/invoice_json.hpp"
#include "json/decode.hpp"

using namespace brevano;

namespace {

invoicing::InvoiceLine make_line(std::int64_t nr) {
  invoicing::InvoiceLine line;
  line.line_nr = nr;
  line.description = "Consultancy, senior developer, week " + std::to_string(nr);
  line.quantity = "12.50";
  line.unit = "uur";
  line.unit_price = "95.00";
  line.vat = nr % 5 == 0 ? invoicing::VatTreatment::Reduced : invoicing::VatTreatment::Standard;
  if (nr % 3 == 0) line.discount_pct = "5";
  if (nr % 4 == 0) line.catalog_item_id = "ITEM-" + std::to_string(nr);
  return line;
}

// Only the number follows n (0 gives "2025-1000", 999 gives "2025-1999"). The id is the same for
// every invoice, which does no harm while they are only encoded and never stored.
invoicing::Invoice make_invoice(int lines, int n) {
  invoicing::Invoice invoice;
  invoice.company_id = "default";
  invoice.id = "3f2a9c1e5b7d4e8fa0b1c2d3e4f5a6b7";
  invoice.number = "2025-" + std::to_string(1000 + n);
  invoice.relation_id = "000042";
  invoice.issue_date = *core::Date::from_ymd(2025, 1, 31);
  // Thirty days after 31 January, February 2025 having 28, in line with the notes. Both dates are
  // dereferenced unchecked, so a replacement must be a real calendar day.
  invoice.due_date = *core::Date::from_ymd(2025, 3, 2);
  invoice.reference = "PO-7781";
  invoice.notes = "Betaling binnen 30 dagen.";
  invoice.status = invoicing::InvoiceStatus::Sent;
  for (int i = 1; i <= lines; ++i) invoice.lines.push_back(make_line(i));
  return invoice;
}

void BM_DecodeInvoiceBody200Lines(benchmark::State& state) {
  // Encoded once, ahead of the loop, so only decoding is timed.
  const std::string body = json::to_json(make_invoice(200, 0));
  for (auto _ : state) {
    auto decoded = json::decode<invoicing::Invoice>(body);
    if (!decoded) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeInvoiceBody200Lines);

void BM_WriteInvoiceList1000(benchmark::State& state) {
  std::vector<invoicing::Invoice> invoices;
  // Five lines are the fewest that give each invoice a discount, a catalog item and a reduced
  // rate.
  for (int i = 0; i < 1000; ++i) invoices.push_back(make_invoice(5, i));
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so later rounds time the writing rather than the
    // buffer's growth.
    out.clear();
    json::Writer w(out);
    w.begin_object();
    w.key("items");
    w.begin_array();
    for (const auto& invoice : invoices) {
      w.begin_object();
      w.key("invoice");
      json::write(w, invoice);
      w.key("totals");
      // Written as null, so no totals arithmetic enters the figure.
      w.null();
      w.end_object();
    }
    w.end_array();
    w.end_object();
    benchmark::DoNotOptimize(out.data());
  }
  // Each round writes the same bytes, so the last round's size holds for all of them.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(out.size()));
  state.counters["answer_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_WriteInvoiceList1000);

}  // namespace

BENCHMARK_MAIN();
