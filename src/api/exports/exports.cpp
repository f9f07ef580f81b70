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
#include "core/temporary_file.hpp"
#include "core/text.hpp"
#include "documents/render.hpp"
#include "documents/zip_writer.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"
#include "relations/relation_service.hpp"
#include "storage/payments.hpp"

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
    const core::Decimal& paid_sum = storage::paid_of(*paid, document);
    auto open = invoicing::open_amount(totals->gross, paid_sum);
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

// The ids of the documents to export, in order: those named by id (an id
// that finds nothing is passed over, one named twice comes twice), or else
// the booked documents of the period. Ids only, each document loaded again
// when its turn comes, so that a large export never holds every document
// with its lines at once.
Result<std::vector<std::string>> zip_selection(const AppState& state, std::string_view company,
                                               const ZipBody& body) {
  std::vector<std::string> selected;
  if (!body.ids.empty()) {
    auto& repository = state.store->invoices();
    for (const auto& id : body.ids) {
      auto found = repository.get(company, id);
      if (!found) return core::fail(found.error());
      if (*found && exportable(**found)) selected.push_back(id);
    }
    return selected;
  }
  const Period period{body.from, body.to};
  auto visited = storage::for_each_document(*state.pool, company, [&](const Invoice& document) {
    if (covers(document, period)) selected.push_back(document.id);
  });
  if (!visited) return core::fail(visited.error());
  return selected;
}

// The archive goes to an unnamed temporary file as its entries are made, so
// that an export holds one document's PDF and the central directory in
// memory rather than the whole archive, and is sent from there once whole.
// Any failure drops the file unsent: no partial archive leaves.
Result<http::Response> export_invoices_zip(const AppState& state,
                                           const Input<NoQuery, ZipBody>& in) {
  const auto company = company_or_default(in.body.company_id);
  auto selected = zip_selection(state, company, in.body);
  if (!selected) return core::fail(selected.error());
  if (selected->empty()) return core::fail(core::DomainError::validation("error.export.nothing"));
  const RelationNames names = load_relation_names(state, company);
  auto file = core::TemporaryFile::create();
  if (!file) return core::fail(file.error());

  auto& repository = state.store->invoices();
  documents::ZipWriter zip;
  core::CsvWriter index = csv_with_header(kIndexHeader);
  std::unordered_set<std::string> used_stems;
  for (const std::string& id : *selected) {
    auto loaded = repository.get(company, id);
    if (!loaded) return core::fail(loaded.error());
    // Booked documents are never deleted; one that is gone all the same
    // since the selection is passed over like an id that finds nothing.
    if (!*loaded || !exportable(**loaded)) continue;
    const Invoice& document = **loaded;
    std::string stem = sanitize_file_stem(*document.number);
    while (used_stems.contains(stem)) stem += '_';
    used_stems.insert(stem);
    auto pdf = documents::render_invoice_document(*state.pool, *state.secret_key, *state.logos,
                                                  company, document);
    if (!pdf) return core::fail(pdf.error());
    if (auto added = zip.add(stem + ".pdf", *pdf); !added) return core::fail(added.error());
    if (auto written = file->append(zip.take()); !written) return core::fail(written.error());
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
  if (auto written = file->append(zip.finish()); !written) return core::fail(written.error());
  auto archive = http::OpenFile::adopt(file->release());
  if (!archive) return core::fail(core::DomainError::storage("temporary file: not a file"));

  const core::Date today = state.today();
  auto response = http::Response::from_disk(std::move(archive), "application/zip");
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
  const http::EndpointOptions file_export{.memory_heavy = true};
  http::Router router;
  router.get("/api/v1/export/invoices.csv", endpoint(state, export_invoices_csv, file_export));
  router.get("/api/v1/export/relations.csv", endpoint(state, export_relations_csv, file_export));
  // The ZIP export holds one document at a time, but renders every document
  // of a company: on the few memory-heavy threads too, so that a handful of
  // large exports cannot take the worker pool's threads and the machine's
  // cores from everyone else. A vexa engine that does not answer holds such
  // a thread for its client's time limit at most: the first failure ends
  // the export.
  router.post("/api/v1/export/invoices.zip",
              endpoint(std::move(state), export_invoices_zip, file_export));
  return router;
}

}  // namespace brevano::api
