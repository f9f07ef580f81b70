/*
 * Turns a document and its ready totals into the field object that the templates read. Line
 * amounts are worked out here one by one, while the three totals are printed as handed in. The
 * first line that cannot be computed ends the whole call with its error, without a partial object.
 */
#include "documents/vexa_data.hpp"

#include <string>
#include <utility>

#include "core/text.hpp"

namespace brevano::documents {

namespace {

// A missing text and a blank one count as the same, so that both leave their field out.
bool written(const std::optional<std::string_view>& text) {
  return text && !core::is_blank(*text);
}

}  // namespace

core::Result<json::Value> vexa_document_data(const invoicing::Invoice& document,
                                             const invoicing::Totals& totals,
                                             std::string_view customer_name,
                                             std::optional<std::string_view> customer_address,
                                             std::optional<std::string_view> supplier_iban) {
  json::Value::Array lines;
  lines.reserve(document.lines.size());
  for (const auto& line : document.lines) {
    json::Value item(json::Value::Object{});
    item.set("omschrijving", line.description);
    // A text line has no amounts, so line_totals is not called and cannot fail for it.
    if (line.line_type == invoicing::LineType::Text) {
      item.set("type", "tekst");
    } else {
      // Without the OSS country and before the document discount: the line
      // shows its own amount, which need not add up to the totals.
      auto amounts = invoicing::line_totals(line, document.prices_include_vat);
      if (!amounts) return core::fail(amounts.error());
      item.set("type", "regel");
      item.set("aantal", line.quantity);
      item.set("stukprijs", line.unit_price);
      item.set("bedrag", amounts->net.round2().to_string());
    }
    lines.push_back(std::move(item));
  }

  json::Value data(json::Value::Object{});
  data.set("factuurnummer", document.number.value_or("CONCEPT"));
  data.set("klant", customer_name);
  data.set("datum", document.issue_date.to_string());
  data.set("status", "open");
  data.set("subtotaal", totals.net.to_string());
  data.set("btw", totals.vat.to_string());
  data.set("totaal", totals.gross.to_string());
  data.set("regels", std::move(lines));
  // The built-in document template prints these parts only when the field is present; a blank iban
  // written here would give a payment sentence without an account number.
  if (written(customer_address)) data.set("adres", *customer_address);
  if (document.due_date) data.set("vervaldatum", document.due_date->to_string());
  if (written(supplier_iban)) data.set("iban", *supplier_iban);
  if (document.notes && !core::is_blank(*document.notes)) data.set("opmerking", *document.notes);
  return data;
}

}  // namespace brevano::documents
