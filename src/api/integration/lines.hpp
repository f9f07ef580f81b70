// Document lines of the integration API: a sale's lines and a till's open
// lines become the lines of the document made for them. Pure functions.
//
// Lines are numbered on from a given start (the endpoints pass 0, so 1, 2,
// 3 …) in the order given. A till line's VAT text is read strictly and
// leniently at once: exactly "reduced", "zero", "exempt" or "reverse" name
// that treatment, every other text (capitals, blanks, unknown words,
// "standard" itself) is the standard rate.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "api/integration/bodies.hpp"
#include "invoicing/invoice.hpp"
#include "storage/pos.hpp"

namespace brevano::api {

// A sale's line as document line `line_nr`: every field copied, no
// catalogue item.
invoicing::InvoiceLine invoice_line_from_sale(const LineBody& line, std::int64_t line_nr);

// A till line as document line `line_nr`: an item line with the till's
// description, quantity and unit price and its VAT text read as above; the
// till's own reference does not reach the document.
invoicing::InvoiceLine invoice_line_from_pos(const storage::OpenPosLine& line,
                                             std::int64_t line_nr);

// The lines of a sale, numbered on from `start`.
std::vector<invoicing::InvoiceLine> collect_sale_invoice_lines(std::span<const LineBody> lines,
                                                               std::int64_t start = 0);

// The open lines of a till's day, in the order given, numbered on from
// `start`.
std::vector<invoicing::InvoiceLine> collect_pos_invoice_lines(
    std::span<const storage::OpenPosLine> lines, std::int64_t start = 0);

}  // namespace brevano::api
