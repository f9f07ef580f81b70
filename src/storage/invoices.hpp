// The document repository over SQLite: documents of all four kinds in
// `invoices`, their lines in `invoice_lines`, and the legal document numbers
// drawn from the per-company counters.
//
// A document and its lines are written in one transaction (insert, update,
// delete), so a failure leaves the stored document as it was, and read in
// one read transaction, so a reader never sees a document with another
// version's lines. Every statement filters on company_id. Stateless apart
// from the pool; safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invoicing/invoice_repository.hpp"
#include "storage/db.hpp"

namespace brevano::storage {

// The document columns, in the order every statement that reads or inserts a
// whole document uses.
inline constexpr std::string_view kInvoiceColumns =
    "company_id, id, kind, number, source_id, relation_id, issue_date, due_date, currency, "
    "reference, notes, discount_pct, oss_country, status, prices_include_vat";

class SqliteInvoiceRepository : public invoicing::InvoiceRepository {
 public:
  explicit SqliteInvoiceRepository(Pool& pool) : pool_(pool) {}

  // Fails (Storage) when the relation is not one of the company's: the
  // schema's trigger refuses the row, and nothing is stored.
  core::Result<void> insert(const invoicing::Invoice& invoice) override;
  core::Result<std::optional<invoicing::Invoice>> get(std::string_view company_id,
                                                      std::string_view id) override;
  // Newest created first; documents created within one second come in the
  // order the database returns them. Two statements whatever the number of
  // documents: the documents, then every line of the company, grouped by
  // document in memory and put in line-number order.
  core::Result<std::vector<invoicing::Invoice>> list(
      std::string_view company_id, std::optional<invoicing::DocKind> kind,
      std::optional<invoicing::InvoiceStatus> status) override;
  // A missing document changes nothing (its first line, if any, is refused).
  core::Result<void> update(const invoicing::Invoice& invoice) override;
  // Removes the document and its lines; payments, shares, bookings and the
  // reminder log that name it stay.
  core::Result<void> remove(std::string_view company_id, std::string_view id) override;
  // The next value of the kind's counter for that year, formatted by
  // invoicing::document_number. No setting enters the number.
  core::Result<std::string> next_document_number(std::string_view company_id,
                                                 invoicing::DocKind kind,
                                                 std::int32_t year) override;

 private:
  Pool& pool_;
};

// Every document of the company without its lines, in list()'s order
// (newest created first), handed to `visit` one at a time, for a caller
// that keeps little of each and so need not hold the company's whole list.
core::Result<void> for_each_document(Pool& pool, std::string_view company_id,
                                     const std::function<void(const invoicing::Invoice&)>& visit);

// The id of a document of the company carrying that number (any one, should
// several), or none.
core::Result<std::optional<std::string>> find_invoice_by_number(Pool& pool,
                                                                std::string_view company_id,
                                                                std::string_view number);

// Reads a document row, kInvoiceColumns in order (its lines left empty). Unknown texts never fail:
// an unknown kind reads as invoice, status as draft, and a date that does not parse as 1970-01-01.
invoicing::Invoice invoice_from_row(Row& row);
// Reads a line row whose columns from `first` on are line_nr, line_type,
// description, quantity, unit, unit_price, vat, discount_pct and
// catalog_item_id: exactly "text" is a text line, an unknown VAT text reads
// as standard.
invoicing::InvoiceLine invoice_line_from_row(Row& row, int first);

}  // namespace brevano::storage
