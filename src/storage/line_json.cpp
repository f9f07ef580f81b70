#include "storage/line_json.hpp"

#include <optional>

#include "invoicing/invoice_json.hpp"
#include "json/decode.hpp"
#include "json/writer.hpp"

namespace brevano::storage {

using core::fail;
using core::Result;
using invoicing::InvoiceLine;

namespace {

void write_optional(json::Writer& out, const std::optional<std::string>& text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

}  // namespace

std::string write_lines_json(const std::vector<InvoiceLine>& lines) {
  std::string text;
  json::Writer out(text);
  out.begin_array();
  for (const InvoiceLine& line : lines) {
    // The stored form keeps the record's field order, not the sorted order of
    // the API's answers.
    out.begin_object(json::KeyOrder::AsWritten);
    out.key("line_nr");
    out.integer(line.line_nr);
    out.key("line_type");
    out.string(invoicing::to_text(line.line_type));
    out.key("description");
    out.string(line.description);
    out.key("quantity");
    out.string(line.quantity);
    out.key("unit");
    write_optional(out, line.unit);
    out.key("unit_price");
    out.string(line.unit_price);
    out.key("vat");
    out.string(invoicing::to_text(line.vat));
    out.key("discount_pct");
    write_optional(out, line.discount_pct);
    out.key("catalog_item_id");
    write_optional(out, line.catalog_item_id);
    out.end_object();
  }
  out.end_array();
  return text;
}

Result<std::vector<InvoiceLine>> read_lines_json(std::string_view text) {
  // The line's own JSON form reads both the object and the positional form.
  auto lines = json::decode<std::vector<InvoiceLine>>(text, json::EndMode::OnlyWhiteSpace);
  if (!lines) return fail(core::DomainError::internal(lines.error().text()));
  return std::move(*lines);
}

}  // namespace brevano::storage
