/*
 * Builds document lines from a sale's lines or a till's open lines. Both collectors share one
 * template that walks the input and computes the numbers, and differ only in the function that
 * converts a single line.
 */
#include "api/integration/lines.hpp"

namespace brevano::api {

namespace {

// One output per input, in input order, numbered on from `start`.
template <class Line, class Build>
std::vector<invoicing::InvoiceLine> collect_lines(std::span<const Line> lines, std::int64_t start,
                                                  Build build) {
  std::vector<invoicing::InvoiceLine> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    // The size is read before the push, so it counts the lines already made: with start 0 the
    // first line gets 0 + 0 + 1 = 1, with start 5 the first two get 6 and 7.
    out.push_back(build(line, start + static_cast<std::int64_t>(out.size()) + 1));
  }
  return out;
}

}  // namespace

invoicing::InvoiceLine invoice_line_from_sale(const LineBody& line, std::int64_t line_nr) {
  invoicing::InvoiceLine out;
  out.line_nr = line_nr;
  out.line_type = line.line_type;
  out.description = line.description;
  out.quantity = line.quantity;
  out.unit = line.unit;
  out.unit_price = line.unit_price;
  out.vat = line.vat;
  out.discount_pct = line.discount_pct;
  return out;
}

invoicing::InvoiceLine invoice_line_from_pos(const storage::OpenPosLine& line,
                                             std::int64_t line_nr) {
  // Unit and discount are not set here and keep the defaults of a new InvoiceLine.
  invoicing::InvoiceLine out;
  out.line_nr = line_nr;
  out.line_type = invoicing::LineType::Item;
  out.description = line.description;
  out.quantity = line.quantity;
  out.unit_price = line.unit_price;
  // A text that names no treatment falls back here, so it raises no error.
  out.vat =
      invoicing::vat_treatment_from_text(line.vat).value_or(invoicing::VatTreatment::Standard);
  return out;
}

std::vector<invoicing::InvoiceLine> collect_sale_invoice_lines(std::span<const LineBody> lines,
                                                               std::int64_t start) {
  return collect_lines(lines, start, invoice_line_from_sale);
}

std::vector<invoicing::InvoiceLine> collect_pos_invoice_lines(
    std::span<const storage::OpenPosLine> lines, std::int64_t start) {
  return collect_lines(lines, start, invoice_line_from_pos);
}

}  // namespace brevano::api
