#include "storage/invoices.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "invoicing/numbering.hpp"
#include "storage/counters.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;
using invoicing::DocKind;
using invoicing::Invoice;
using invoicing::InvoiceLine;
using invoicing::InvoiceStatus;

namespace {

const std::string kSelectInvoice =
    fmt::format("SELECT {} FROM invoices WHERE company_id = ?1 AND id = ?2", kInvoiceColumns);
constexpr std::string_view kListFilter =
    "FROM invoices WHERE company_id = ?1 AND (?2 = '' OR kind = ?2) AND (?3 = '' OR status = ?3)";
const std::string kSelectInvoices =
    fmt::format("SELECT {} {} ORDER BY created_at DESC", kInvoiceColumns, kListFilter);
const std::string kCountInvoices = fmt::format("SELECT COUNT(*) {}", kListFilter);
const std::string kInsertInvoice = fmt::format(
    "INSERT INTO invoices ({}) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)",
    kInvoiceColumns);
constexpr std::string_view kInsertLine =
    "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, line_type, description, quantity, "
    "unit, unit_price, vat, discount_pct, catalog_item_id) VALUES "
    "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";
constexpr std::string_view kSelectLines =
    "SELECT line_nr, line_type, description, quantity, unit, unit_price, vat, discount_pct, "
    "catalog_item_id FROM invoice_lines WHERE company_id = ?1 AND invoice_id = ?2 ORDER BY line_nr";
// Every line of the company in table order. NOT INDEXED keeps SQLite from
// walking the primary key (company, document, line number): that order is
// given, but each index entry then costs a look-up in the table, and on a
// company of 400,000 lines it measured several times slower than this scan
// with the grouping done in memory (bench/store_bench.cpp).
constexpr std::string_view kSelectCompanyLines =
    "SELECT invoice_id, line_nr, line_type, description, quantity, unit, unit_price, vat, "
    "discount_pct, catalog_item_id FROM invoice_lines NOT INDEXED WHERE company_id = ?1";
constexpr std::string_view kUpdateInvoice =
    "UPDATE invoices SET number = ?3, relation_id = ?4, issue_date = ?5, due_date = ?6, "
    "currency = ?7, reference = ?8, notes = ?9, status = ?10, prices_include_vat = ?11, "
    "kind = ?12, source_id = ?13, discount_pct = ?14, oss_country = ?15 "
    "WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view kDeleteLines =
    "DELETE FROM invoice_lines WHERE company_id = ?1 AND invoice_id = ?2";

core::Date date_or_epoch(std::string_view text) {
  return core::Date::parse(text).value_or(core::Date());
}

std::optional<std::string> date_text(const std::optional<core::Date>& date) {
  if (!date) return std::nullopt;
  return date->to_string();
}

Result<void> insert_lines(Transaction& transaction, const Invoice& invoice) {
  for (const InvoiceLine& line : invoice.lines) {
    auto inserted = transaction.execute(kInsertLine, invoice.company_id, invoice.id, line.line_nr,
                                        to_text(line.line_type), line.description, line.quantity,
                                        line.unit, line.unit_price, to_text(line.vat),
                                        line.discount_pct, line.catalog_item_id);
    if (!inserted) return fail(inserted.error());
  }
  return {};
}

bool by_line_nr(const InvoiceLine& a, const InvoiceLine& b) {
  return a.line_nr < b.line_nr;
}

// Gives each listed document its lines: one statement for all lines of the
// company, whatever the number of documents. Lines of documents that are
// not in the list (filtered out, or written after the list was read) are
// passed over.
Result<void> attach_lines(ReadTransaction& reading, std::string_view company_id,
                          std::vector<Invoice>& invoices) {
  // Lines are written with their document, so table order mostly follows
  // creation order while the list is newest first: a run usually belongs to
  // the document listed just before the previous run's. That one is tried
  // first; the index by id is built only when a guess misses.
  std::unordered_map<std::string_view, std::size_t> index;
  std::size_t previous = invoices.size();  // the oldest document is guessed first
  const auto owner_of = [&](std::string_view id) -> Invoice* {
    if (previous > 0 && invoices[previous - 1].id == id) return &invoices[--previous];
    if (index.empty()) {
      index.reserve(invoices.size());
      for (std::size_t i = 0; i < invoices.size(); ++i) index.emplace(invoices[i].id, i);
    }
    const auto found = index.find(id);
    if (found == index.end()) return nullptr;
    previous = found->second;
    return &invoices[previous];
  };
  // A document's lines are written together, so they mostly follow each
  // other in table order: a run of one document's lines is gathered and
  // handed over in one allocation when the next document's run begins.
  std::string run_id;
  bool in_run = false;
  Invoice* run_owner = nullptr;  // none: the run's document is not listed
  std::vector<InvoiceLine> run;
  const auto hand_over = [&] {
    if (run_owner != nullptr) {
      auto& lines = run_owner->lines;
      lines.reserve(lines.size() + run.size());
      std::move(run.begin(), run.end(), std::back_inserter(lines));
    }
    run.clear();
  };
  auto read = reading.for_each(
      kSelectCompanyLines,
      [&](Row& row) {
        const std::string_view id = row.text_view_at(0);
        if (!in_run || id != run_id) {
          hand_over();
          run_owner = owner_of(id);
          run_id.assign(id);
          in_run = true;
        }
        if (run_owner != nullptr) run.push_back(invoice_line_from_row(row, 1));
      },
      company_id);
  if (!read) return read;
  hand_over();
  for (Invoice& invoice : invoices) {
    if (!std::is_sorted(invoice.lines.begin(), invoice.lines.end(), by_line_nr)) {
      std::sort(invoice.lines.begin(), invoice.lines.end(), by_line_nr);
    }
  }
  return {};
}

}  // namespace

// Both read by position (the order of kInvoiceColumns and of the line
// statements): lists and reports decode every row of a company, and a
// look-up by name per column cost more than the rest of the decoding.
Invoice invoice_from_row(Row& row) {
  Invoice invoice;
  invoice.company_id = row.text_at(0);
  invoice.id = row.text_at(1);
  invoice.kind = invoicing::doc_kind_from_text(row.text_view_at(2)).value_or(DocKind::Invoice);
  invoice.number = row.optional_text_at(3);
  invoice.source_id = row.optional_text_at(4);
  invoice.relation_id = row.text_at(5);
  invoice.issue_date = date_or_epoch(row.text_view_at(6));
  if (auto due = row.optional_text_at(7)) invoice.due_date = date_or_epoch(*due);
  invoice.currency = row.text_at(8);
  invoice.reference = row.optional_text_at(9);
  invoice.notes = row.optional_text_at(10);
  invoice.discount_pct = row.optional_text_at(11);
  invoice.oss_country = row.optional_text_at(12);
  invoice.status = invoicing::parse_invoice_status(row.text_view_at(13));
  invoice.prices_include_vat = row.integer_at(14) != 0;
  return invoice;
}

InvoiceLine invoice_line_from_row(Row& row, int first) {
  InvoiceLine line;
  line.line_nr = row.integer_at(first);
  line.line_type =
      row.text_view_at(first + 1) == "text" ? invoicing::LineType::Text : invoicing::LineType::Item;
  line.description = row.text_at(first + 2);
  line.quantity = row.text_at(first + 3);
  line.unit = row.optional_text_at(first + 4);
  line.unit_price = row.text_at(first + 5);
  line.vat = invoicing::vat_treatment_from_text(row.text_view_at(first + 6))
                 .value_or(invoicing::VatTreatment::Standard);
  line.discount_pct = row.optional_text_at(first + 7);
  line.catalog_item_id = row.optional_text_at(first + 8);
  return line;
}

Result<void> SqliteInvoiceRepository::insert(const Invoice& invoice) {
  auto transaction = pool_.begin();
  if (!transaction) return fail(transaction.error());
  // The document row goes first, so its lines pass the trigger that wants
  // their document to exist in the same company.
  auto inserted = transaction->execute(
      kInsertInvoice, invoice.company_id, invoice.id, to_text(invoice.kind), invoice.number,
      invoice.source_id, invoice.relation_id, invoice.issue_date.to_string(),
      date_text(invoice.due_date), invoice.currency, invoice.reference, invoice.notes,
      invoice.discount_pct, invoice.oss_country, to_text(invoice.status),
      invoice.prices_include_vat);
  if (!inserted) return fail(inserted.error());
  if (auto lines = insert_lines(*transaction, invoice); !lines) return lines;
  return transaction->commit();
}

Result<std::optional<Invoice>> SqliteInvoiceRepository::get(std::string_view company_id,
                                                            std::string_view id) {
  auto reading = pool_.read();
  if (!reading) return fail(reading.error());
  auto invoice = reading->fetch_optional(kSelectInvoice, invoice_from_row, company_id, id);
  if (!invoice || !*invoice) return invoice;
  auto lines = reading->fetch_all(
      kSelectLines, [](Row& row) { return invoice_line_from_row(row, 0); }, company_id, id);
  if (!lines) return fail(lines.error());
  (*invoice)->lines = std::move(*lines);
  return invoice;
}

Result<std::vector<Invoice>> SqliteInvoiceRepository::list(std::string_view company_id,
                                                           std::optional<DocKind> kind,
                                                           std::optional<InvoiceStatus> status) {
  const std::string_view kind_text = kind ? to_text(*kind) : std::string_view();
  const std::string_view status_text = status ? to_text(*status) : std::string_view();
  // Both statements read one snapshot, so every listed document has exactly
  // the lines it had when the list was read.
  auto reading = pool_.read();
  if (!reading) return fail(reading.error());
  // Counted first, so the list is allocated once rather than grown by
  // doubling: on 100,000 documents the store's list measured about a tenth
  // faster so.
  auto count = reading->fetch_one(
      kCountInvoices, [](Row& row) { return row.integer_at(0); }, company_id, kind_text,
      status_text);
  if (!count) return fail(count.error());
  std::vector<Invoice> invoices;
  invoices.reserve(static_cast<std::size_t>(*count));
  auto listed = reading->for_each(
      kSelectInvoices, [&](Row& row) { invoices.push_back(invoice_from_row(row)); }, company_id,
      kind_text, status_text);
  if (!listed) return fail(listed.error());
  if (invoices.empty()) return invoices;
  if (auto lines = attach_lines(*reading, company_id, invoices); !lines) {
    return fail(lines.error());
  }
  return invoices;
}

Result<void> SqliteInvoiceRepository::update(const Invoice& invoice) {
  auto transaction = pool_.begin();
  if (!transaction) return fail(transaction.error());
  auto updated = transaction->execute(
      kUpdateInvoice, invoice.company_id, invoice.id, invoice.number, invoice.relation_id,
      invoice.issue_date.to_string(), date_text(invoice.due_date), invoice.currency,
      invoice.reference, invoice.notes, to_text(invoice.status), invoice.prices_include_vat,
      to_text(invoice.kind), invoice.source_id, invoice.discount_pct, invoice.oss_country);
  if (!updated) return fail(updated.error());
  if (auto cleared = transaction->execute(kDeleteLines, invoice.company_id, invoice.id); !cleared) {
    return fail(cleared.error());
  }
  if (auto lines = insert_lines(*transaction, invoice); !lines) return lines;
  return transaction->commit();
}

Result<void> SqliteInvoiceRepository::remove(std::string_view company_id, std::string_view id) {
  auto transaction = pool_.begin();
  if (!transaction) return fail(transaction.error());
  if (auto lines = transaction->execute(kDeleteLines, company_id, id); !lines) {
    return fail(lines.error());
  }
  if (auto removed = transaction->execute("DELETE FROM invoices WHERE company_id = ?1 AND id = ?2",
                                          company_id, id);
      !removed) {
    return fail(removed.error());
  }
  return transaction->commit();
}

Result<std::string> SqliteInvoiceRepository::next_document_number(std::string_view company_id,
                                                                  DocKind kind, std::int32_t year) {
  auto value = next_sequence(pool_, company_id, invoicing::number_counter(kind, year));
  if (!value) return fail(value.error());
  return invoicing::document_number(kind, year, *value);
}

Result<void> for_each_document(Pool& pool, std::string_view company_id,
                               const std::function<void(const Invoice&)>& visit) {
  return pool.for_each(
      kSelectInvoices, [&](Row& row) { visit(invoice_from_row(row)); }, company_id,
      std::string_view(), std::string_view());
}

Result<std::optional<std::string>> find_invoice_by_number(Pool& pool, std::string_view company_id,
                                                          std::string_view number) {
  return pool.fetch_optional(
      "SELECT id FROM invoices WHERE company_id = ?1 AND number = ?2 LIMIT 1",
      [](Row& row) { return row.text("id"); }, company_id, number);
}

}  // namespace brevano::storage
