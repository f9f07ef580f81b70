/*
 * Gathers a document's data once and then passes it to one of two engines: vexa, which gets a
 * template and the values vexa_document_data makes, or the built-in layout, which gets a
 * layout::DocumentView and a PdfStyle. render_invoice_document chooses before any work for one
 * engine starts, so the vexa path goes through neither the LogoCache nor load_pdf_style. Both
 * paths take their totals from the same gathered data, not from adding up printed lines. Apart
 * from the discount, a step that reports an error ends the render with that error.
 */
#include "documents/render.hpp"

#include <optional>
#include <utility>

#include "core/decimal.hpp"
#include "core/text.hpp"
#include "documents/vexa.hpp"
#include "documents/vexa_data.hpp"
#include "invoicing/totals.hpp"
#include "storage/settings.hpp"

namespace brevano::documents {

namespace {

// The view borrows the characters of `text`, so the optional must outlive it; an absent text stays
// absent and does not become an empty one.
std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The price column shows what the user typed when it reads as a number
// (plain or with an exponent); a text line's price is usually no number.
core::Decimal price_of(std::string_view unit_price) {
  // White space around the number is ignored, and text that does not parse gives zero, not an
  // error: " 12.50 " gives 12.50, "n/a" gives 0.
  return core::Decimal::parse(core::trim_ws(unit_price)).value_or(core::Decimal());
}

// Makes one printed row. Text lines go through the same amount calculation as item lines, and an
// error from it stops the whole document, as prepare_builtin_pdf passes it on.
core::Result<layout::DocumentViewLine> view_line(const invoicing::InvoiceLine& line,
                                                 const invoicing::Invoice& document) {
  auto amounts = invoicing::line_totals_for_country(line, document.prices_include_vat,
                                                    as_view(document.oss_country));
  if (!amounts) return core::fail(amounts.error());
  layout::DocumentViewLine out;
  out.is_text = line.line_type == invoicing::LineType::Text;
  out.description = line.description;
  out.quantity = line.quantity;
  out.unit = line.unit;
  out.unit_price = price_of(line.unit_price);
  out.vat_label = vat_label(line.vat, as_view(document.oss_country));
  // Rounded for this row only; the document's totals come from DocumentView and are not the sum of
  // these rounded rows.
  out.amount = amounts->net.round2();
  return out;
}

// Keeps the percentage as typed apart from outer white space, without parsing it: " 10 " gives
// "Korting (10%)". Absent or blank gives no label.
std::optional<std::string> discount_label(const std::optional<std::string>& discount_pct) {
  if (!discount_pct) return std::nullopt;
  const auto pct = core::trim_ws(*discount_pct);
  if (pct.empty()) return std::nullopt;
  // Dutch in every language of the document, as the label always was.
  return "Korting (" + std::string(pct) + "%)";
}

// Only item lines count: a text line may carry the reverse treatment too, but does not set the
// note.
bool has_reverse_charge_item(const invoicing::Invoice& document) {
  for (const auto& line : document.lines) {
    if (line.line_type == invoicing::LineType::Item &&
        line.vat == invoicing::VatTreatment::Reverse) {
      return true;
    }
  }
  return false;
}

// The views handed to vexa_document_data borrow from `data`, which the caller keeps alive for the
// whole call. The template depends on the document's kind as well as on the company.
core::Result<std::string> render_with_vexa(storage::Pool& pool, const auth::SecretKey& key,
                                           std::string_view company_id,
                                           const invoicing::Invoice& document,
                                           const DocumentView& data) {
  const auto template_value = load_vexa_template(pool, company_id, document.kind);
  auto vexa_data = vexa_document_data(document, data.totals, data.customer_name,
                                      as_view(data.customer_address), as_view(data.supplier_iban));
  if (!vexa_data) return core::fail(vexa_data.error());
  const auto engine = vexa_engine_settings(pool, key, company_id);
  return render_vexa_pdf(engine.base_url, engine.api_token, template_value, *vexa_data);
}

}  // namespace

bool renders_with_vexa(storage::Pool& pool, std::string_view company_id) {
  return storage::get_setting(pool, company_id, "pdf_renderer") == "vexa";
}

core::Result<PdfStyle> load_pdf_style(storage::Pool& pool, LogoCache& logos,
                                      std::string_view company_id) {
  PdfStyle style;
  style.layout = parse_pdf_layout(storage::get_setting(pool, company_id, "pdf_layout"));
  style.accent = parse_accent_color(storage::get_setting(pool, company_id, "pdf_accent_color"));
  auto footer = storage::get_setting(pool, company_id, "pdf_footer");
  // A blank footer leaves the style's default in place, so white space alone is not taken over as
  // a footer.
  if (!core::is_blank(footer)) style.footer = std::move(footer);
  auto logo = logos.logo(pool, company_id);
  if (!logo) return core::fail(logo.error());
  style.logo = std::move(*logo);
  return style;
}

core::Result<BuiltinPdfInput> prepare_builtin_pdf(storage::Pool& pool, LogoCache& logos,
                                                  std::string_view company_id,
                                                  const invoicing::Invoice& document,
                                                  const DocumentView& data) {
  BuiltinPdfInput input;
  auto& view = input.view;
  view.lines.reserve(document.lines.size());
  for (const auto& line : document.lines) {
    // Rows keep the order of the document's lines, and the first one that fails ends the
    // preparation before the style or logo is loaded.
    auto filled = view_line(line, document);
    if (!filled) return core::fail(filled.error());
    view.lines.push_back(std::move(*filled));
  }

  // An empty stored number is a number all the same: only its absence
  // marks a draft.
  view.number = document.number.value_or("CONCEPT");
  view.issue_date = document.issue_date.to_string();
  if (document.due_date) view.due_date = document.due_date->to_string();
  view.reference = document.reference;
  view.currency = document.currency;
  view.company_name = data.supplier_name;
  view.company_lines = data.supplier_lines;
  view.relation_name = data.customer_name;
  view.relation_lines = data.customer_lines;
  view.net = data.totals.net;
  view.vat = data.totals.vat;
  view.gross = data.totals.gross;
  // A discount that does not compute only leaves its line out.
  if (auto discount = invoicing::discount_amount(document);
      discount && *discount > core::Decimal()) {
    // Reached only for an amount above zero; a zero or negative discount leaves the field unset.
    view.discount = *discount;
  }
  // Made from the typed percentage alone, independent of the amount above, so a label can be
  // present while the discount is unset.
  view.discount_label = discount_label(document.discount_pct);
  view.reverse_charge = has_reverse_charge_item(document);
  // Compared exactly: "True" or "1" counts as off.
  view.kor = storage::get_setting(pool, company_id, "kor") == "true";
  view.lang = data.lang;
  view.kind = document.kind;

  auto style = load_pdf_style(pool, logos, company_id);
  if (!style) return core::fail(style.error());
  input.style = std::move(*style);
  return input;
}

core::Result<std::string> render_invoice_document(storage::Pool& pool, const auth::SecretKey& key,
                                                  LogoCache& logos, std::string_view company_id,
                                                  const invoicing::Invoice& document) {
  auto data = load_document_data(pool, company_id, document);
  if (!data) return core::fail(data.error());
  if (renders_with_vexa(pool, company_id)) {
    return render_with_vexa(pool, key, company_id, document, *data);
  }
  auto input = prepare_builtin_pdf(pool, logos, company_id, document, *data);
  if (!input) return core::fail(input.error());
  return render_document_pdf(input->view, input->style);
}

}  // namespace brevano::documents
