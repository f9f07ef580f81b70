#include "api/invoices/list.hpp"

#include "core/text.hpp"
#include "invoicing/invoice_json.hpp"
#include "invoicing/totals.hpp"
#include "invoicing/totals_json.hpp"
#include "json/decode.hpp"

namespace brevano::api {

void write_invoice_with_totals_members(json::Writer& writer, const invoicing::Invoice& invoice) {
  writer.key("invoice");
  json::write(writer, invoice);
  writer.key("totals");
  const auto totals = invoicing::invoice_totals(invoice);
  if (totals) {
    json::write(writer, *totals);
  } else {
    writer.null();
  }
}

std::string invoice_with_totals_json(const invoicing::Invoice& invoice) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  write_invoice_with_totals_members(writer, invoice);
  writer.end_object();
  return out;
}

void append_invoice_list(std::string& out, const std::vector<invoicing::Invoice>& invoices) {
  // One allocation up front: a listed document takes some 600 bytes and each
  // of its lines some 150. Reserving more than is written costs nothing (the
  // untouched pages are never mapped), while a second allocation would copy
  // and fault in the whole answer again.
  std::size_t estimate = out.size() + 16;
  for (const auto& invoice : invoices) estimate += 768 + 256 * invoice.lines.size();
  out.reserve(estimate);
  json::Writer writer(out);
  writer.begin_array();
  for (const auto& invoice : invoices) {
    writer.begin_object();
    write_invoice_with_totals_members(writer, invoice);
    writer.end_object();
  }
  writer.end_array();
}

std::string collect_invoice_list(const std::vector<invoicing::Invoice>& invoices) {
  std::string out;
  append_invoice_list(out, invoices);
  return out;
}

std::optional<invoicing::InvoiceStatus> parse_status_filter(
    const std::optional<std::string>& status) {
  using invoicing::InvoiceStatus;
  if (!status) return std::nullopt;
  const auto parsed = invoicing::invoice_status_from_text(core::trim_ws(*status));
  // The quote outcomes are no filter.
  if (parsed == InvoiceStatus::Accepted || parsed == InvoiceStatus::Rejected ||
      parsed == InvoiceStatus::Expired) {
    return std::nullopt;
  }
  return parsed;
}

std::optional<invoicing::DocKind> parse_kind_filter(const std::optional<std::string>& kind) {
  using invoicing::DocKind;
  if (!kind) return std::nullopt;
  const auto text = core::trim_ws(*kind);
  if (text.empty()) return std::nullopt;
  return invoicing::doc_kind_from_text(text).value_or(DocKind::Invoice);
}

}  // namespace brevano::api
