// The built-in PDF of a 20-line invoice without logo: time per PDF and its
// size (targets: under 1 ms and under 50 KB), and the first render of the
// process, which prepares the fonts. For comparison, the time headless
// Chromium takes to print an HTML page of the same invoice; that case is
// skipped when chromium is not installed (scripts/install-deps --bench
// installs it). Then the rendering of a 10,000-document ZIP export: every
// invoice rendered and added to the archive, the rendering timed apart.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/money.hpp"
#include "documents/layout.hpp"
#include "documents/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using brevano::core::Decimal;
using brevano::documents::layout::DocumentView;
using brevano::documents::layout::DocumentViewLine;

Decimal money(const std::string& text) {
  return Decimal::parse(text).value_or(Decimal());
}

DocumentView twenty_line_invoice() {
  DocumentView view;
  view.currency = "EUR";
  view.company_name = "Bakkerij \u0132sselmeer B.V.";
  view.company_lines = {"Dorpsstraat 1", "1234 AB Edam", "BTW: NL001234567B01",
                        "IBAN: NL91ABNA0417164300", "info@example.nl"};
  view.number = "2026-0042";
  view.issue_date = "2026-12-01";
  view.due_date = "2026-12-31";
  view.reference = "PO-7";
  view.relation_name = "Caf\u00e9 \u0141azienki";
  view.relation_lines = {"Rue de la Paix 3", "75002 Paris", "BTW: FR12345678901"};
  for (int i = 1; i <= 20; ++i) {
    DocumentViewLine line;
    line.description = "Artikel " + std::to_string(i) + " \u2013 volkoren brood";
    line.unit = "stuk";
    line.quantity = std::to_string(i);
    line.unit_price = money("12.50");
    line.vat_label = "9%";
    line.amount = money(std::to_string(i * 12) + ".50");
    view.lines.push_back(std::move(line));
  }
  view.net = money("2635.00");
  view.vat = money("237.15");
  view.gross = money("2872.15");
  return view;
}

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_BuiltinInvoicePdf(benchmark::State& state) {
  const DocumentView view = twenty_line_invoice();
  const brevano::documents::PdfStyle style;
  // Nothing rendered before this first case: its first render prepares the
  // fonts.
  static const double first_render_ms = [&] {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(brevano::documents::render_document_pdf(view, style));
    return milliseconds_since(start);
  }();
  state.counters["first_render_ms"] = first_render_ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = brevano::documents::render_document_pdf(view, style);
    if (!pdf) {
      state.SkipWithError("the PDF could not be made");
      return;
    }
    bytes = pdf->size();
    benchmark::DoNotOptimize(pdf->data());
  }
  state.counters["pdf_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuiltinInvoicePdf)->Unit(benchmark::kMillisecond);

// 10,000 invoices into one archive, as the ZIP export does: each rendered
// and added. render_s is the rendering alone, per_pdf_ms its share per
// invoice.
void BM_ZipExportOf10000Invoices(benchmark::State& state) {
  constexpr int kDocuments = 10'000;
  DocumentView view = twenty_line_invoice();
  const brevano::documents::PdfStyle style;
  double render_ms = 0;
  std::size_t archive_bytes = 0;
  for (auto _ : state) {
    brevano::documents::ZipWriter zip;
    render_ms = 0;
    for (int i = 0; i < kDocuments; ++i) {
      view.number = "2026-" + std::to_string(10'000 + i);
      const auto start = Clock::now();
      auto pdf = brevano::documents::render_document_pdf(view, style);
      render_ms += milliseconds_since(start);
      if (!pdf || !zip.add(view.number + ".pdf", *pdf)) {
        state.SkipWithError("an invoice could not be rendered or archived");
        return;
      }
    }
    archive_bytes = zip.finish().size();
  }
  state.counters["render_s"] = render_ms / 1000;
  state.counters["per_pdf_ms"] = render_ms / kDocuments;
  state.counters["zip_bytes"] = static_cast<double>(archive_bytes);
}
BENCHMARK(BM_ZipExportOf10000Invoices)->Unit(benchmark::kSecond)->Iterations(1);

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

// The same invoice as an HTML page, much as a browser-based engine would get
// it: the same texts, a table for the rows.
std::string invoice_html(const DocumentView& view) {
  const auto money_text = [](const Decimal& amount) {
    return "\u20ac " + brevano::core::format_money(amount);
  };
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Factuur</title><style>"
      "@page{size:A4;margin:20mm}body{font-family:'DejaVu Sans',sans-serif;font-size:9pt}"
      "h1{color:#2563EB;font-size:20pt}table{width:100%;border-collapse:collapse}"
      "th{color:#2563EB;text-align:left;border-bottom:1pt solid #2563EB}"
      "</style></head><body>";
  html += "<p><b>" + escaped(view.company_name) + "</b>";
  for (const auto& line : view.company_lines) html += "<br>" + escaped(line);
  html += "</p><h1>Factuur</h1><p>Factuurnummer: " + view.number +
          "<br>Factuurdatum: " + view.issue_date + "<br>Vervaldatum: " + *view.due_date +
          "<br>Referentie: " + *view.reference + "</p><p>Aan:<br><b>" +
          escaped(view.relation_name) + "</b>";
  for (const auto& line : view.relation_lines) html += "<br>" + escaped(line);
  html +=
      "</p><table><tr><th>Omschrijving</th><th>Aantal</th><th>Prijs</th><th>Btw</th>"
      "<th>Bedrag</th></tr>";
  for (const auto& line : view.lines) {
    html += "<tr><td>" + escaped(line.description) + " (" + *line.unit + ")</td><td>" +
            line.quantity + "</td><td>" + money_text(line.unit_price) + "</td><td>" +
            line.vat_label + "</td><td>" + money_text(line.amount) + "</td></tr>";
  }
  html += "</table><p>Subtotaal " + money_text(view.net) + "<br>Btw " + money_text(view.vat) +
          "<br><b>Totaal " + money_text(view.gross) +
          "</b></p><p>Gelieve te betalen v\u00f3\u00f3r " + *view.due_date + ".</p></body></html>";
  return html;
}

std::optional<fs::path> chromium_path() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (fs::exists(candidate)) return fs::path(candidate);
  }
  return std::nullopt;
}

// One headless print per iteration, each with a new profile folder, as a
// server calling out to a browser for every document would do.
void BM_ChromiumPrintInvoice(benchmark::State& state) {
  const auto chromium = chromium_path();
  if (!chromium) {
    state.SkipWithError("chromium is not installed (scripts/install-deps --bench)");
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "brevano-chromium-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path dir = pattern;
  const fs::path html = dir / "invoice.html";
  const fs::path pdf = dir / "invoice.pdf";
  std::ofstream(html) << invoice_html(twenty_line_invoice());
  int run = 0;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    const fs::path profile = dir / ("profile-" + std::to_string(run++));
    const std::string command =
        "'" + chromium->string() +
        "' --headless --no-sandbox --disable-gpu --disable-background-networking "
        "--no-first-run --user-data-dir='" +
        profile.string() + "' --print-to-pdf='" + pdf.string() + "' 'file://" + html.string() +
        "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !fs::exists(pdf)) {
      state.SkipWithError("chromium did not print the page");
      break;
    }
    bytes = fs::file_size(pdf);
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(profile, ignored);
    fs::remove(pdf, ignored);
    state.ResumeTiming();
  }
  state.counters["pdf_bytes"] = static_cast<double>(bytes);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
BENCHMARK(BM_ChromiumPrintInvoice)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
