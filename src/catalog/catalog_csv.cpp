/*
 * Turns catalogue CSV text into create and update calls on a repository, and turns items back into
 * CSV. An import finds its columns once from the header, indexes the company's present items by
 * folded description, then takes the rows one by one and updates the matching item or creates a
 * new one. The cell readers report no errors; a bad value comes to light when the catalogue
 * service validates the item. Rows share the index, so an item made by one row can be updated by a
 * later one.
 */
#include "catalog/catalog_csv.hpp"

#include <algorithm>
#include <utility>

#include "catalog/catalog_service.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/text_filters.hpp"

namespace brevano::catalog {

namespace {

using core::DomainError;

// Trimmed and lower-cased, the form every cell reader compares.
std::string folded(std::string_view text) {
  return core::unicode_lower(core::trim_ws(text));
}

bool is_one_of(std::string_view text, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// The column of each field of an imported item.
struct Columns {
  // An empty optional means that the header has no such column; the import insists only on
  // description and price.
  std::optional<std::size_t> description, price, unit, vat, kind, includes_vat;

  // The initialisers go by position, so their order must follow the field declaration above.
  static Columns of(const core::CsvRecord& header) {
    return {find_column(header, kDescriptionColumns), find_column(header, kPriceColumns),
            find_column(header, kUnitColumns),        find_column(header, kVatColumns),
            find_column(header, kKindColumns),        find_column(header, kIncludesVatColumns)};
  }
};

// A column missing from the header reads as an empty cell, which the readers turn into their
// defaults: product, no unit, standard VAT, price without VAT.
std::string_view cell(const core::CsvRecord& record, std::optional<std::size_t> column) {
  return column ? record.field(*column) : std::string_view();
}

// Checks the unmapped fields too, so bad bytes in a column the import does not use still reject
// the record.
bool is_readable(const core::CsvRecord& record) {
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (!core::is_valid_utf8(record.field(i))) return false;
  }
  return true;
}

// The id stays blank for the caller to fill on a match. Tiers, components and charge links stay
// empty as well, and because an update replaces them as a whole, a matched item loses those it
// had.
CatalogItem item_of_row(const core::CsvRecord& row, const Columns& columns,
                        std::string_view company_id, std::string_view description) {
  CatalogItem item;
  item.company_id = company_id;
  item.kind = is_service_text(cell(row, columns.kind)) ? ItemKind::Service : ItemKind::Product;
  item.description = description;
  const auto unit = core::trim_ws(cell(row, columns.unit));
  if (!unit.empty()) item.unit = std::string(unit);
  item.unit_price = normalize_decimal_text(cell(row, columns.price));
  item.vat = parse_vat_text(cell(row, columns.vat));
  item.price_includes_vat = parse_yes_no(cell(row, columns.includes_vat));
  return item;
}

}  // namespace

std::string normalize_decimal_text(std::string_view text) {
  std::string out = core::strip_whitespace(core::trim_ws(text));
  const auto last_comma = out.rfind(',');
  if (last_comma == std::string::npos) return out;
  const auto last_dot = out.rfind('.');
  // Whichever separator comes last is the decimal one: in "1,234.56" the dot at index 5 follows
  // the comma at index 1.
  if (last_dot != std::string::npos && last_dot > last_comma) {
    // "1,234.56": the commas separate thousands.
    std::erase(out, ',');
    return out;
  }
  // "1.234,56" or "12,5": the last comma is the decimal point.
  std::erase(out, '.');
  // The dots must be gone before this step, or the new decimal point would be erased with them:
  // "1.234,56" becomes "1234,56" and then "1234.56".
  std::replace(out.begin(), out.end(), ',', '.');
  return out;
}

invoicing::VatTreatment parse_vat_text(std::string_view text) {
  using invoicing::VatTreatment;
  static constexpr std::string_view kZero[] = {"0", "0%", "nul", "zero"};
  static constexpr std::string_view kReduced[] = {"6", "9", "6%", "9%", "laag", "reduced"};
  static constexpr std::string_view kExempt[] = {"vrij", "exempt", "vrijgesteld"};
  static constexpr std::string_view kReverse[] = {"reverse", "verlegd"};
  const auto word = folded(text);
  if (is_one_of(word, kZero)) return VatTreatment::Zero;
  if (is_one_of(word, kReduced)) return VatTreatment::Reduced;
  if (is_one_of(word, kExempt)) return VatTreatment::Exempt;
  if (is_one_of(word, kReverse)) return VatTreatment::Reverse;
  // An empty cell and an unlisted word such as "21%" both end here.
  return VatTreatment::Standard;
}

bool is_service_text(std::string_view text) {
  static constexpr std::string_view kService[] = {"service", "dienst", "diensten", "uur"};
  return is_one_of(folded(text), kService);
}

bool parse_yes_no(std::string_view text) {
  static constexpr std::string_view kYes[] = {"1",   "j",    "y",    "ja",
                                              "yes", "true", "incl", "inclusief"};
  return is_one_of(folded(text), kYes);
}

std::optional<std::size_t> find_column(const core::CsvRecord& header,
                                       std::span<const std::string_view> names) {
  // Header order decides, not the order of `names`: with "naam;omschrijving" the description comes
  // from column 0, although "omschrijving" stands earlier in the list.
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (is_one_of(folded(header.field(i)), names)) return i;
  }
  return std::nullopt;
}

// The index and the import rows must both build their keys here, or a known item would be created
// a second time.
std::string description_key(std::string_view description) {
  return folded(description);
}

void index_items_by_description(std::vector<CatalogItem> items, DescriptionIndex& index) {
  for (CatalogItem& item : items) {
    index.insert_or_assign(description_key(item.description), std::move(item.id));
  }
}

core::Result<ImportSummary> import_catalog_csv(CatalogRepository& repository,
                                               std::string_view company_id,
                                               std::string_view content) {
  if (core::is_blank(content)) {
    return core::fail(DomainError::validation("error.catalog.import_empty"));
  }
  core::CsvReader reader(content, core::detect_csv_delimiter(content));
  core::CsvRecord record;
  // No record at all reads as a header without names: no columns.
  reader.next(record);
  if (!is_readable(record)) {
    return core::fail(DomainError::validation("error.catalog.import_failed"));
  }
  const Columns columns = Columns::of(record);
  if (!columns.description || !columns.price) {
    return core::fail(DomainError::validation("error.catalog.import_no_columns"));
  }

  // Listed without a search text so that the index covers the whole catalogue; a partial list
  // would turn known items into new ones.
  auto items = list_catalog_items(repository, company_id, std::nullopt);
  if (!items) return core::fail(items.error());
  DescriptionIndex index;
  index_items_by_description(std::move(*items), index);

  ImportSummary summary;
  std::uint64_t line = 1;
  // Captures `line` by reference, so it notes the number of the row being handled at the time of
  // the call.
  const auto failed = [&] {
    ++summary.skipped;
    summary.errors.push_back(std::to_string(line));
  };
  while (reader.next(record)) {
    // Counted before any check, so skipped rows also move the number on; the first row after the
    // header is 2.
    ++line;
    if (!is_readable(record)) {
      failed();
      continue;
    }
    const auto description = core::trim_ws(cell(record, columns.description));
    // Such a row is counted as skipped but, unlike a failed one, gets no entry in `errors`.
    if (description.empty()) {
      ++summary.skipped;
      continue;
    }
    CatalogItem item = item_of_row(record, columns, company_id, description);
    auto key = description_key(description);
    if (const auto known = index.find(key); known != index.end()) {
      item.id = known->second;
      // A refused or failed write costs only this row: what earlier rows stored stays, and the
      // loop goes on.
      if (update_catalog_item(repository, item)) {
        ++summary.updated;
      } else {
        failed();
      }
    } else if (auto id = create_catalog_item(repository, item)) {
      ++summary.created;
      // Makes the new item known to later rows: new rows "Paint" and " paint " give one created
      // and one updated.
      index.emplace(std::move(key), std::move(*id));
    } else {
      failed();
    }
  }
  return summary;
}

std::string export_catalog_csv(const std::vector<CatalogItem>& items) {
  core::CsvWriter writer;
  for (const std::string_view name :
       {"kind", "description", "unit", "unit_price", "vat", "price_includes_vat"}) {
    writer.field(name);
  }
  writer.end_record();
  for (const CatalogItem& item : items) {
    writer.field(to_text(item.kind));
    writer.field(core::guard_formula_cell(item.description));
    // An absent unit is passed on as empty text; the import in turn reads an empty cell as no
    // unit.
    writer.field(core::guard_formula_cell(item.unit.value_or("")));
    writer.field(item.unit_price);
    writer.field(invoicing::to_text(item.vat));
    // parse_yes_no knows "true" and takes every unlisted word, "false" included, as no.
    writer.field(item.price_includes_vat ? "true" : "false");
    writer.end_record();
  }
  return writer.take();
}

}  // namespace brevano::catalog
