// The stored JSON text of a recurring template's lines (column `lines_json`):
// one array with one object per line, always the nine keys in the fixed
// order line_nr, line_type, description, quantity, unit, unit_price, vat,
// discount_pct, catalog_item_id, absent optional fields written as null, no
// white space. Amounts stay the record's text in both directions.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::storage {

// "[]" for no lines.
std::string write_lines_json(const std::vector<invoicing::InvoiceLine>& lines);

// The lines of a stored text, or Internal with the reader's message and
// position. Reads one array (only white space may follow) of objects (keys
// in any order, unknown keys skipped, a repeated key refused) or positional
// arrays of seven to nine values.
core::Result<std::vector<invoicing::InvoiceLine>> read_lines_json(std::string_view text);

}  // namespace brevano::storage
