#include "api/exports/exports.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "api/common.hpp"
#include "api/reports/frame.hpp"
#include "core/text.hpp"
#include "documents/render.hpp"
#include "documents/zip_writer.hpp"
#include "invoicing/totals.hpp"
#include "relations/relation_service.hpp"

namespace brevano::api {

namespace {

using core::Result;
using invoicing::DocKind;
using invoicing::Invoice;

constexpr std::array<std::string_view, 11> kInvoicesHeader = {
    "nummer", "soort", "datum", "vervaldatum", "relatie",   "status",
    "netto",  "btw",   "bruto", "betaald",     "openstaand"};
constexpr std::array<std::string_view, 13> kRelationsHeader = {
    "nummer", "naam",     "contact", "email", "telefoon", "kvk",    "btw",
    "adres",  "postcode", "plaats",  "land",  "iban",     "segment"};
constexpr std::array<std::string_view, 7> kIndexHeader = {"nummer", "datum",  "klant", "netto",
                                                          "btw",    "totaal", "status"};

// A writer whose text starts with the header line of its file.
core::CsvWriter csv_with_header(std::span<const std::string_view> header) {
  core::CsvWriter csv;
  for (const std::string_view name : header) csv.field(name);
  csv.end_record();
  return csv;
}

void escape_optional(core::CsvWriter& csv, const std::optional<std::string>& text) {
  escape_csv_cell(csv, text ? std::string_view(*text) : std::string_view());
}

Result<http::Response> export_invoices_csv(const AppState& state, const Input<ReportQuery>& in) {
  const auto company = company_of(in);
  const RelationNames names = load_relation_names(state, company);
  auto paid = load_paid_amounts(state, company);
  if (!paid) return core::fail(paid.error());
  core::CsvWriter csv = csv_with_header(kInvoicesHeader);
  auto documents = load_report_documents(state, company);
  if (!documents) return core::fail(documents.error());
  // Oldest issue date first; the same date keeps the list's latest created
  // first.
  std::stable_sort(documents->begin(), documents->end(),
                   [](const Invoice& a, const Invoice& b) { return a.issue_date < b.issue_date; });
  for (const Invoice& document : *documents) {
    if (!document.number) continue;
    auto totals = invoicing::invoice_totals(document);
    if (!totals) return core::fail(totals.error());
    const core::Decimal& paid_sum = paid_of(*paid, document);
    auto open = totals->gross.checked_sub(paid_sum);
    if (!open) return core::fail(core::DomainError::internal("open amount out of range"));
    escape_csv_cell(csv, *document.number);
    escape_csv_cell(csv, invoicing::to_text(document.kind));
    escape_csv_cell(csv, document.issue_date.to_string());
    escape_csv_cell(csv, document.due_date ? document.due_date->to_string() : std::string());
    escape_csv_cell(csv, relation_name(names, document));
    escape_csv_cell(csv, invoicing::to_text(document.status));
    escape_csv_cell(csv, totals->net.to_string());
    escape_csv_cell(csv, totals->vat.to_string());
    escape_csv_cell(csv, totals->gross.to_string());
    escape_csv_cell(csv, paid_sum.to_string());
    escape_csv_cell(csv, open->to_string());
    csv.end_record();
  }
  return csv_response("facturen.csv", csv.take());
}

Result<http::Response> export_relations_csv(const AppState& state, const Input<ReportQuery>& in) {
  auto& repository = state.store->relations();
  auto relations = relations::list_relations(repository, company_of(in), std::nullopt);
  if (!relations) return core::fail(relations.error());
  core::CsvWriter csv = csv_with_header(kRelationsHeader);
  for (const auto& relation : *relations) {
    escape_csv_cell(csv, relation.id);
    escape_csv_cell(csv, relation.name);
    escape_optional(csv, relation.contact);
    escape_optional(csv, relation.email);
    escape_optional(csv, relation.telephone);
    escape_optional(csv, relation.commerce_nr);
    escape_optional(csv, relation.tax_ident);
    escape_csv_cell(csv, relation.street);
    escape_csv_cell(csv, relation.postal_code);
    escape_csv_cell(csv, relation.city);
    escape_csv_cell(csv, relation.country);
    escape_optional(csv, relation.iban);
    escape_csv_cell(csv, relation.segment);
    csv.end_record();
  }
  return csv_response("relaties.csv", csv.take());
}

bool exportable(const Invoice& document) {
  return document.number &&
         (document.kind == DocKind::Invoice || document.kind == DocKind::CreditNote);
}

// The documents named by id (an id that finds nothing is passed over, one
// named twice comes twice), or else the booked documents of the period.
Result<std::vector<Invoice>> zip_selection(const AppState& state, std::string_view company,
                                           const ZipBody& body) {
  auto& repository = state.store->invoices();
  std::vector<Invoice> selected;
  if (!body.ids.empty()) {
    for (const auto& id : body.ids) {
      auto found = repository.get(company, id);
      if (!found) return core::fail(found.error());
      if (*found && exportable(**found)) selected.push_back(std::move(**found));
    }
    return selected;
  }
  auto documents = load_report_documents(state, company);
  if (!documents) return core::fail(documents.error());
  for (auto& document : *documents) {
    if (covers(document, Period{body.from, body.to})) selected.push_back(std::move(document));
  }
  return selected;
}

Result<http::Response> export_invoices_zip(const AppState& state,
                                           const Input<NoQuery, ZipBody>& in) {
  const auto company = company_or_default(in.body.company_id);
  auto selected = zip_selection(state, company, in.body);
  if (!selected) return core::fail(selected.error());
  if (selected->empty()) return core::fail(core::DomainError::validation("error.export.nothing"));
  const RelationNames names = load_relation_names(state, company);

  documents::ZipWriter zip;
  core::CsvWriter index = csv_with_header(kIndexHeader);
  std::unordered_set<std::string> used_stems;
  for (const Invoice& document : *selected) {
    std::string stem = sanitize_file_stem(*document.number);
    while (used_stems.contains(stem)) stem += '_';
    used_stems.insert(stem);
    auto pdf =
        documents::render_invoice_document(*state.pool, *state.secret_key, company, document);
    if (!pdf) return core::fail(pdf.error());
    if (auto added = zip.add(stem + ".pdf", *pdf); !added) return core::fail(added.error());
    auto totals = invoicing::invoice_totals(document);
    if (!totals) return core::fail(totals.error());
    escape_csv_cell(index, *document.number);
    escape_csv_cell(index, document.issue_date.to_string());
    escape_csv_cell(index, relation_name(names, document));
    // Amounts as the totals give them, never guarded: a credit note's
    // negative amounts stay plain numbers.
    index.field(totals->net.to_string());
    index.field(totals->vat.to_string());
    index.field(totals->gross.to_string());
    escape_csv_cell(index, invoicing::to_text(document.status));
    index.end_record();
  }
  if (auto added = zip.add("index.csv", index.text()); !added) return core::fail(added.error());
  std::string archive = zip.finish();

  const core::Date today = state.today();
  auto response = http::Response::file(std::move(archive), "application/zip");
  response.headers.add("Content-Disposition",
                       fmt::format("attachment; filename=\"facturen-{:04}{:02}{:02}.zip\"",
                                   today.year(), today.month(), today.day()));
  return response;
}

bool keeps_in_stem(char32_t c) {
  if (c == U'-') return true;
  const auto code_point = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(code_point);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

}  // namespace

void escape_csv_cell(core::CsvWriter& csv, std::string_view text) {
  csv.field(core::guard_formula_cell(text));
}

http::Response csv_response(std::string_view file_name, std::string text) {
  auto response = http::Response::file(std::move(text), "text/csv; charset=utf-8");
  response.headers.add("Content-Disposition",
                       fmt::format("attachment; filename=\"{}\"", file_name));
  return response;
}

std::string sanitize_file_stem(std::string_view text) {
  std::string stem;
  stem.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto [code_point, length] = core::next_code_point(text, at);
    if (keeps_in_stem(code_point)) {
      stem.append(text.substr(at, length));
    } else {
      stem.push_back('_');
    }
    at += length;
  }
  return stem;
}

http::Router exports_router(StateHandle state) {
  const http::EndpointOptions csv_file{.heavy = true, .memory_heavy = true};
  http::Router router;
  router.get("/api/v1/export/invoices.csv", endpoint(state, export_invoices_csv, csv_file));
  router.get("/api/v1/export/relations.csv", endpoint(state, export_relations_csv, csv_file));
  // The PDFs may wait on the vexa engine: on the worker pool, so a slow
  // engine holds none of the few memory-heavy threads.
  router.post("/api/v1/export/invoices.zip", endpoint(std::move(state), export_invoices_zip,
                                                      {.heavy = true, .worker_pool = true}));
  return router;
}

}  // namespace brevano::api
