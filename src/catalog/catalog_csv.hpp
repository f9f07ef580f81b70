// The catalogue as CSV: the import that creates or updates items from a file
// with Dutch or English column names, and the export that the import reads
// back. The cell readers are lenient: they never fail, and what they make
// of a cell goes through the catalogue rules like an item entered by hand.
//
// Stateless; as thread-safe as the repository.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/catalog_item.hpp"
#include "catalog/catalog_repository.hpp"
#include "core/csv.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::catalog {

// What an import did. `errors` holds the line numbers (the header being
// line 1, empty lines not counted) of the rows that could not be read or
// stored; every one of them is also counted as skipped, as are rows without
// a description.
struct ImportSummary {
  std::uint32_t created = 0;
  std::uint32_t updated = 0;
  std::uint32_t skipped = 0;
  std::vector<std::string> errors;

  friend bool operator==(const ImportSummary&, const ImportSummary&) = default;
};

// Reads `content` (untrimmed) for the company: the delimiter from its first
// line, the columns from its header, then one create or update per row, each
// stored before the next row is read. A row whose description matches an
// item (trimmed, lower-cased) replaces that item whole; any other row makes a
// new one. Fails before writing anything with Validation
// "error.catalog.import_empty" (blank content), "error.catalog.import_failed"
// (an unreadable header) or "error.catalog.import_no_columns" (no
// description or no price column), or with the error of listing the items.
core::Result<ImportSummary> import_catalog_csv(CatalogRepository& repository,
                                               std::string_view company_id,
                                               std::string_view content);

// The items as CSV: the header "kind,description,unit,unit_price,vat,
// price_includes_vat", then one record per item in the given order, the
// description and unit through core::guard_formula_cell.
std::string export_catalog_csv(const std::vector<CatalogItem>& items);

// --- the pieces of the import ----------------------------------------------

// A price as typed: white space dropped, then the decimal comma and the
// thousands separators resolved ("1.234,56" and "1,234.56" give "1234.56",
// "12,5" gives "12.5", "1.234" stays). Not validated.
std::string normalize_decimal_text(std::string_view text);
// "0", "0%", "nul", "zero": zero; "6", "9", "6%", "9%", "laag", "reduced":
// reduced; "vrij", "exempt", "vrijgesteld": exempt; "reverse", "verlegd":
// reverse; anything else standard. Trimmed and lower-cased first.
invoicing::VatTreatment parse_vat_text(std::string_view text);
// "service", "dienst", "diensten", "uur" (trimmed, any case).
bool is_service_text(std::string_view text);
// "1", "j", "y", "ja", "yes", "true", "incl", "inclusief" (trimmed, any case).
bool parse_yes_no(std::string_view text);

// The accepted names of each column, in the header's lower case.
inline constexpr std::string_view kDescriptionColumns[] = {
    "description", "omschrijving", "naam", "name", "product", "artikel"};
inline constexpr std::string_view kPriceColumns[] = {"unit_price", "price",  "prijs",
                                                     "bedrag",     "tarief", "stukprijs"};
inline constexpr std::string_view kUnitColumns[] = {"unit", "eenheid"};
inline constexpr std::string_view kVatColumns[] = {"vat", "btw", "btw-tarief", "tarief"};
inline constexpr std::string_view kKindColumns[] = {"kind", "soort", "type"};
inline constexpr std::string_view kIncludesVatColumns[] = {"price_includes_vat", "incl_btw", "incl",
                                                           "inclusief"};

// The first header field that, trimmed and lower-cased, equals one of
// `names`.
std::optional<std::size_t> find_column(const core::CsvRecord& header,
                                       std::span<const std::string_view> names);

// The key under which an import matches descriptions: trimmed of Unicode
// white space, then lower-cased by the full Unicode rules.
std::string description_key(std::string_view description);

// Description key -> item id.
using DescriptionIndex = std::unordered_map<std::string, std::string>;

// Enters every item under its description key, in list order: of two items
// with one key the later wins.
void index_items_by_description(std::vector<CatalogItem> items, DescriptionIndex& index);

}  // namespace brevano::catalog
