#include "documents/layout.hpp"

#include <array>

#include "core/text.hpp"
#include "documents/layout_common.hpp"

namespace brevano::documents::layout {

namespace {

using Labels = std::array<std::string_view, 19>;

constexpr Labels kNl = {
    "Factuur",
    "Offerte",
    "Opdrachtbevestiging",
    "Creditnota",
    "Factuurnummer",
    "Factuurdatum",
    "Vervaldatum",
    "Referentie",
    "Aan",
    "Omschrijving",
    "Aantal",
    "Prijs",
    "Btw",
    "Bedrag",
    "Subtotaal",
    "Totaal",
    "Gelieve te betalen vóór",
    "Btw verlegd naar de afnemer.",
    "Geen btw in rekening gebracht i.v.m. de kleineondernemersregeling (KOR).",
};
constexpr Labels kEn = {
    "Invoice",
    "Quote",
    "Order",
    "Credit note",
    "Invoice number",
    "Invoice date",
    "Due date",
    "Reference",
    "To",
    "Description",
    "Qty",
    "Price",
    "VAT",
    "Amount",
    "Subtotal",
    "Total",
    "Please pay before",
    "VAT reverse-charged to the recipient.",
    "No VAT charged under the small-business scheme (KOR).",
};
constexpr Labels kDe = {
    "Rechnung",
    "Angebot",
    "Auftragsbestätigung",
    "Gutschrift",
    "Rechnungsnummer",
    "Rechnungsdatum",
    "Fälligkeitsdatum",
    "Referenz",
    "An",
    "Beschreibung",
    "Menge",
    "Preis",
    "USt.",
    "Betrag",
    "Zwischensumme",
    "Gesamt",
    "Bitte zahlen bis",
    "Steuerschuldnerschaft des Leistungsempfängers.",
    "Keine USt. berechnet aufgrund der Kleinunternehmerregelung (KOR).",
};
constexpr Labels kFr = {
    "Facture",
    "Devis",
    "Confirmation de commande",
    "Avoir",
    "Numéro de facture",
    "Date de facture",
    "Échéance",
    "Référence",
    "À",
    "Description",
    "Qté",
    "Prix",
    "TVA",
    "Montant",
    "Sous-total",
    "Total",
    "À payer avant le",
    "TVA autoliquidée par le preneur.",
    "Aucune TVA facturée au titre du régime des petites entreprises (KOR).",
};

int title_index(invoicing::DocKind kind) {
  switch (kind) {
    case invoicing::DocKind::Quote:
      return 1;
    case invoicing::DocKind::Order:
      return 2;
    case invoicing::DocKind::CreditNote:
      return 3;
    case invoicing::DocKind::Invoice:
      break;
  }
  return 0;
}

}  // namespace

std::string_view document_label(core::DocLang lang, int index) {
  return labels_for(lang, kNl, kEn, kDe, kFr).at(index);
}

}  // namespace brevano::documents::layout

namespace brevano::documents {

core::Result<std::string> render_document_pdf(const layout::DocumentView& view,
                                              const PdfStyle& style) {
  const auto label = [&](int index) {
    return std::string(layout::document_label(view.lang, index));
  };
  auto created = new_page_writer(currency_symbol(view.currency), style);
  if (!created) return core::fail(created.error());
  PageWriter& w = *created;
  if (style.logo) w.draw_logo(bytes_view(style.logo->data));

  draw_letterhead(w, view.company_name, view.company_lines);

  // Title and document data stand at fixed places on the current page.
  w.begin_accent_fill();
  w.draw_text(label(layout::title_index(view.kind)), 20, 130, 250, true);
  w.end_accent_fill();
  w.draw_text(label(4) + ": " + view.number, 9, 130, 242, false);
  w.draw_text(label(5) + ": " + view.issue_date, 9, 130, 237, false);
  if (view.due_date) w.draw_text(label(6) + ": " + *view.due_date, 9, 130, 232, false);
  if (view.reference) w.draw_text(label(7) + ": " + *view.reference, 9, 130, 227, false);

  // The addressee starts at 220 at the highest, lower when the letterhead
  // ran further down.
  if (w.y() > 220) w.set_y(220);
  w.draw_text(label(8) + ":", 9, 20, w.y(), false);
  w.advance(5);
  w.draw_text(view.relation_name, 11, 20, w.y(), true);
  w.advance(5);
  for (const auto& line : view.relation_lines) {
    w.draw_text(line, 9, 20, w.y(), false);
    w.advance(4.5f);
  }
  w.advance(6);

  w.draw_accent_text(label(9), 9, 20);
  w.draw_accent_text(label(10), 9, 110);
  w.draw_accent_text(label(11), 9, 130);
  w.draw_accent_text(label(12), 9, 155);
  w.draw_accent_text(label(13), 9, 172);
  w.advance(2);
  w.draw_rule();
  w.advance(5);

  for (const auto& line : view.lines) {
    w.ensure_room(6);
    if (line.is_text) {
      w.draw_text(truncate_chars(line.description, 96), 9, 20, w.y(), true);
      w.advance(5);
      continue;
    }
    std::string description = line.description;
    if (line.unit && !line.unit->empty()) description += " (" + *line.unit + ")";
    w.draw_text(truncate_chars(description, 52), 9, 20, w.y(), false);
    w.draw_text(line.quantity, 9, 110, w.y(), false);
    w.draw_text(w.money_text(line.unit_price), 9, 130, w.y(), false);
    w.draw_text(line.vat_label, 9, 155, w.y(), false);
    w.draw_text(w.money_text(line.amount), 9, 172, w.y(), false);
    w.advance(5);
  }
  w.advance(1);
  w.draw_rule();
  w.advance(6);

  // No room test of its own: a page may break between the totals' lines.
  const core::Decimal subtotal =
      view.discount ? view.net.checked_add(*view.discount).value_or(view.net) : view.net;
  w.draw_text(label(14), 9, 155, w.y(), false);
  w.draw_text(w.money_text(subtotal), 9, 172, w.y(), false);
  w.advance(5);
  if (view.discount) {
    w.draw_text(view.discount_label.value_or("Korting"), 9, 155, w.y(), false);
    w.draw_text("-" + w.money_text(*view.discount), 9, 172, w.y(), false);
    w.advance(5);
  }
  w.draw_text(label(12), 9, 155, w.y(), false);
  w.draw_text(w.money_text(view.vat), 9, 172, w.y(), false);
  w.advance(5);
  w.draw_accent_text(label(15), 10, 155);
  w.draw_accent_text(w.money_text(view.gross), 10, 172);
  w.advance(10);

  if (view.due_date) {
    w.ensure_room(6);
    w.draw_text(label(16) + " " + *view.due_date + ".", 9, 20, w.y(), false);
    w.advance(5);
  }
  if (view.reverse_charge) {
    w.ensure_room(5);
    w.draw_text(label(17), 8, 20, w.y(), false);
    w.advance(4);
  }
  if (view.kor) {
    w.ensure_room(5);
    w.draw_text(label(18), 8, 20, w.y(), false);
    w.advance(4);
  }
  draw_footer(w, style);
  return w.finish_pdf();
}

}  // namespace brevano::documents
