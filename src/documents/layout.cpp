/*
 * Draws an invoice, quote, order or credit note from top to bottom on one page writer, moving a
 * cursor whose y falls towards the foot of the page. The labels are picked once by language, and
 * captions, rows and totals then share the same column positions. Drawing a text does not move the
 * cursor, so each printed row is followed by its own advance. Item rows and the closing notes ask
 * for room first and may open a new page. The footer comes last, just before the PDF is finished,
 * so it lands on the final page.
 */
#include "documents/layout.hpp"

#include "core/text.hpp"
#include "documents/layout_common.hpp"

namespace brevano::documents::layout {

namespace {

// The initialisers must follow the order in which DocumentLabels declares its members. A member
// left out compiles and prints as an empty text, so a new label needs a value in all four tables.
constexpr DocumentLabels kNl{
    .invoice = "Factuur",
    .quote = "Offerte",
    .order = "Opdrachtbevestiging",
    .credit_note = "Creditnota",
    .number = "Factuurnummer",
    .issue_date = "Factuurdatum",
    .due_date = "Vervaldatum",
    .reference = "Referentie",
    .addressee = "Aan",
    .description = "Omschrijving",
    .quantity = "Aantal",
    .price = "Prijs",
    .vat = "Btw",
    .amount = "Bedrag",
    .subtotal = "Subtotaal",
    .total = "Totaal",
    .pay_before = "Gelieve te betalen vóór",
    .reverse_charge_note = "Btw verlegd naar de afnemer.",
    .kor_note = "Geen btw in rekening gebracht i.v.m. de kleineondernemersregeling (KOR).",
};
constexpr DocumentLabels kEn{
    .invoice = "Invoice",
    .quote = "Quote",
    .order = "Order",
    .credit_note = "Credit note",
    .number = "Invoice number",
    .issue_date = "Invoice date",
    .due_date = "Due date",
    .reference = "Reference",
    .addressee = "To",
    .description = "Description",
    .quantity = "Qty",
    .price = "Price",
    .vat = "VAT",
    .amount = "Amount",
    .subtotal = "Subtotal",
    .total = "Total",
    .pay_before = "Please pay before",
    .reverse_charge_note = "VAT reverse-charged to the recipient.",
    .kor_note = "No VAT charged under the small-business scheme (KOR).",
};
constexpr DocumentLabels kDe{
    .invoice = "Rechnung",
    .quote = "Angebot",
    .order = "Auftragsbestätigung",
    .credit_note = "Gutschrift",
    .number = "Rechnungsnummer",
    .issue_date = "Rechnungsdatum",
    .due_date = "Fälligkeitsdatum",
    .reference = "Referenz",
    .addressee = "An",
    .description = "Beschreibung",
    .quantity = "Menge",
    .price = "Preis",
    .vat = "USt.",
    .amount = "Betrag",
    .subtotal = "Zwischensumme",
    .total = "Gesamt",
    .pay_before = "Bitte zahlen bis",
    .reverse_charge_note = "Steuerschuldnerschaft des Leistungsempfängers.",
    .kor_note = "Keine USt. berechnet aufgrund der Kleinunternehmerregelung (KOR).",
};
constexpr DocumentLabels kFr{
    .invoice = "Facture",
    .quote = "Devis",
    .order = "Confirmation de commande",
    .credit_note = "Avoir",
    .number = "Numéro de facture",
    .issue_date = "Date de facture",
    .due_date = "Échéance",
    .reference = "Référence",
    .addressee = "À",
    .description = "Description",
    .quantity = "Qté",
    .price = "Prix",
    .vat = "TVA",
    .amount = "Montant",
    .subtotal = "Sous-total",
    .total = "Total",
    .pay_before = "À payer avant le",
    .reverse_charge_note = "TVA autoliquidée par le preneur.",
    .kor_note = "Aucune TVA facturée au titre du régime des petites entreprises (KOR).",
};

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. Invoice, and a value outside the enumeration, reach the return at the end.
std::string_view DocumentLabels::title(invoicing::DocKind kind) const {
  switch (kind) {
    case invoicing::DocKind::Quote:
      return quote;
    case invoicing::DocKind::Order:
      return order;
    case invoicing::DocKind::CreditNote:
      return credit_note;
    case invoicing::DocKind::Invoice:
      break;
  }
  return invoice;
}

const DocumentLabels& document_labels(core::DocLang lang) {
  // All four tables have the same type, so the compiler does not notice two that are swapped: the
  // order must be Dutch, English, German, French. The reference returned is to a constant that
  // lives as long as the program.
  return labels_for(lang, kNl, kEn, kDe, kFr);
}

}  // namespace brevano::documents::layout

namespace brevano::documents {

core::Result<std::string> render_document_pdf(const layout::DocumentView& view,
                                              const PdfStyle& style) {
  // The labels are views into string literals, hence the std::string made around one wherever a
  // caption is joined with a value below.
  const layout::DocumentLabels& label = layout::document_labels(view.lang);
  auto created = new_page_writer(currency_symbol(view.currency), style);
  if (!created) return core::fail(created.error());
  PageWriter& w = *created;
  if (style.logo) w.draw_logo(style.logo);

  draw_letterhead(w, view.company_name, view.company_lines);

  // Title and document data stand at fixed places on the current page.
  w.begin_accent_fill();
  w.draw_text(label.title(view.kind), 20, 130, 250, true);
  w.end_accent_fill();
  w.draw_text(std::string(label.number) + ": " + view.number, 9, 130, 242, false);
  w.draw_text(std::string(label.issue_date) + ": " + view.issue_date, 9, 130, 237, false);
  // Each field keeps its own height: without a due date the row at 232 stays blank and the
  // reference is still drawn at 227.
  if (view.due_date)
    w.draw_text(std::string(label.due_date) + ": " + *view.due_date, 9, 130, 232, false);
  if (view.reference)
    w.draw_text(std::string(label.reference) + ": " + *view.reference, 9, 130, 227, false);

  // The addressee starts at 220 at the highest, lower when the letterhead
  // ran further down.
  if (w.y() > 220) w.set_y(220);
  w.draw_text(std::string(label.addressee) + ":", 9, 20, w.y(), false);
  w.advance(5);
  w.draw_text(view.relation_name, 11, 20, w.y(), true);
  w.advance(5);
  for (const auto& line : view.relation_lines) {
    w.draw_text(line, 9, 20, w.y(), false);
    w.advance(4.5f);
  }
  w.advance(6);

  w.draw_accent_text(label.description, 9, 20);
  w.draw_accent_text(label.quantity, 9, 110);
  w.draw_accent_text(label.price, 9, 130);
  // The last two captions go through the same helper as the rows' VAT label and amount, which
  // keeps them above those columns.
  draw_amount_line(w, label.vat, label.amount, 9, true);
  w.advance(2);
  w.draw_rule();
  w.advance(5);

  for (const auto& line : view.lines) {
    // Asked before either kind of row is drawn, so a row is never split over two pages; the 6
    // covers the 5 that each row then advances.
    w.ensure_room(6);
    if (line.is_text) {
      // A text row has no figures beside it, so it may run across the columns and gets 96
      // characters instead of 52.
      w.draw_text(truncate_chars(line.description, 96), 9, 20, w.y(), true);
      w.advance(5);
      continue;
    }
    std::string description = line.description;
    // The unit is added before the cut, so the limit of 52 covers both: a description of 50
    // characters with " (uur)" makes 56, and the cut falls within the unit.
    if (line.unit && !line.unit->empty()) description += " (" + *line.unit + ")";
    w.draw_text(truncate_chars(description, 52), 9, 20, w.y(), false);
    w.draw_text(line.quantity, 9, 110, w.y(), false);
    w.draw_text(w.money_text(line.unit_price), 9, 130, w.y(), false);
    draw_amount_line(w, line.vat_label, w.money_text(line.amount), 9);
    w.advance(5);
  }
  w.advance(1);
  w.draw_rule();
  w.advance(6);

  // No room test of its own: a page may break between the totals' lines.
  const core::Decimal subtotal =
      view.discount ? view.net.checked_add(*view.discount).value_or(view.net) : view.net;
  // With a net of 90 and a discount of 10 the subtotal reads 100, the next line -10, and VAT is
  // printed after that. If checked_add gives no value, the subtotal is the net itself.
  draw_amount_line(w, label.subtotal, w.money_text(subtotal), 9);
  w.advance(5);
  if (view.discount) {
    // The minus sign is put on here, so the view must hold the discount as a positive amount.
    draw_amount_line(w, view.discount_label.value_or("Korting"), "-" + w.money_text(*view.discount),
                     9);
    w.advance(5);
  }
  draw_amount_line(w, label.vat, w.money_text(view.vat), 9);
  w.advance(5);
  // VAT and total are printed as the view gives them; nothing here checks that they add up with
  // the net.
  draw_amount_line(w, label.total, w.money_text(view.gross), 10, true);
  w.advance(10);

  // Each closing line asks for room separately, so these lines may be divided over two pages.
  if (view.due_date) {
    w.ensure_room(6);
    w.draw_text(std::string(label.pay_before) + " " + *view.due_date + ".", 9, 20, w.y(), false);
    w.advance(5);
  }
  if (view.reverse_charge) {
    w.ensure_room(5);
    w.draw_text(label.reverse_charge_note, 8, 20, w.y(), false);
    w.advance(4);
  }
  if (view.kor) {
    w.ensure_room(5);
    w.draw_text(label.kor_note, 8, 20, w.y(), false);
    w.advance(4);
  }
  draw_footer(w, style);
  return w.finish_pdf();
}

}  // namespace brevano::documents
