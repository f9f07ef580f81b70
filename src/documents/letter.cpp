/*
 * Lays out a payment reminder on the page writer: letterhead, date, addressee, subject, body and a
 * closing summary of amounts. The body is first wrapped into lines by counting characters, with an
 * empty string standing for a blank line, and is then drawn line by line across as many pages as
 * it needs. The summary is kept together by one room test made before it starts.
 */
#include "documents/letter.hpp"

#include "core/text.hpp"
#include "documents/layout_common.hpp"

namespace brevano::documents {

namespace {

constexpr DunningLabels kNl{
    .date = "Datum",
    .subject = "Betreft",
    .outstanding = "Openstaand bedrag",
    .costs = "Incassokosten",
    .interest = "Rente",
    .total_due = "Te voldoen",
    .invoice = "Factuur",
    .due = "vervallen",
};
constexpr DunningLabels kEn{
    .date = "Date",
    .subject = "Subject",
    .outstanding = "Outstanding amount",
    .costs = "Collection costs",
    .interest = "Interest",
    .total_due = "Total to pay",
    .invoice = "Invoice",
    .due = "due",
};
constexpr DunningLabels kDe{
    .date = "Datum",
    .subject = "Betreff",
    .outstanding = "Offener Betrag",
    .costs = "Inkassokosten",
    .interest = "Zinsen",
    .total_due = "Zu zahlen",
    .invoice = "Rechnung",
    .due = "fällig",
};
constexpr DunningLabels kFr{
    .date = "Date",
    .subject = "Objet",
    .outstanding = "Montant dû",
    .costs = "Frais de recouvrement",
    .interest = "Intérêts",
    .total_due = "Total à payer",
    .invoice = "Facture",
    .due = "échéance",
};

// One character of the body: its length in bytes and whether it is white
// space (a malformed byte counts as one character that is not).
struct BodyChar {
  std::size_t length;
  bool space;
};

// Both loops in wrap_paragraphs step by this length, so they end only because it is at least one
// for any position inside the text.
BodyChar body_char(std::string_view text, std::size_t at) {
  const auto [code_point, length] = next_code_point(text, at);
  return {length, core::is_unicode_white_space(code_point)};
}

}  // namespace

const DunningLabels& dunning_labels(core::DocLang lang) {
  return labels_for(lang, kNl, kEn, kDe, kFr);
}

// Splits at line feeds, then fills lines greedily word by word. An empty body gives one empty
// line, and "a\n" gives "a" and an empty line, because the text after the last line feed counts as
// a segment too.
std::vector<std::string> wrap_paragraphs(std::string_view body) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = body.find('\n', start);
    const std::string_view segment =
        core::trim_ws(body.substr(start, end == std::string_view::npos ? body.npos : end - start));
    if (segment.empty()) {
      lines.emplace_back();
    } else {
      std::string current;
      std::size_t current_chars = 0;
      std::size_t at = 0;
      while (at < segment.size()) {
        // Words are separated by runs of Unicode white space.
        BodyChar c = body_char(segment, at);
        if (c.space) {
          at += c.length;
          continue;
        }
        const std::size_t word_start = at;
        std::size_t word_chars = 0;
        // Characters are counted apart from bytes: "é" moves `at` by two bytes but adds one to the
        // word, so accented text wraps at the same width as plain text.
        while (at < segment.size() && !(c = body_char(segment, at)).space) {
          at += c.length;
          ++word_chars;
        }
        const std::string_view word = segment.substr(word_start, at - word_start);
        // A word goes on the current line only if the line then stays under 96 with its space.
        // After 90 characters a word of 4 makes 95 and fits; one of 5 makes 96 and starts a new
        // line.
        if (current.empty()) {
          current = word;
          current_chars = word_chars;
        } else if (current_chars + 1 + word_chars < 96) {
          current += ' ';
          current += word;
          current_chars += 1 + word_chars;
        } else {
          lines.push_back(std::move(current));
          current = word;
          current_chars = word_chars;
        }
      }
      // The loop stores a line only when the next word does not fit, so the segment's last line is
      // still waiting here.
      lines.push_back(std::move(current));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

core::Result<std::string> render_dunning_pdf(const DunningLetterView& view, const PdfStyle& style) {
  const DunningLabels& label = dunning_labels(view.lang);
  auto created = new_page_writer(currency_symbol(view.currency), style);
  if (!created) return core::fail(created.error());
  PageWriter& w = *created;
  if (style.logo) w.draw_logo(style.logo);

  draw_letterhead(w, view.company_name, view.company_lines);
  if (w.y() > 250) w.set_y(250);
  // The date has a fixed place, level with the highest point at which the addressee can start.
  w.draw_text(std::string(label.date) + ": " + view.letter_date, 9, 130, 250, false);

  w.draw_text(view.relation_name, 11, 20, w.y(), true);
  w.advance(5);
  for (const auto& line : view.relation_lines) {
    w.draw_text(line, 9, 20, w.y(), false);
    w.advance(4.5f);
  }
  w.advance(10);

  w.draw_accent_text(std::string(label.subject) + ": " + view.subject, 11, 20);
  w.advance(8);

  for (const auto& line : wrap_paragraphs(view.body)) {
    w.ensure_room(6);
    if (line.empty()) {
      // A blank line takes 3.5 instead of a text line's 5, so paragraphs stand apart by less than
      // a full line.
      w.advance(3.5f);
      continue;
    }
    w.draw_text(line, 9.5f, 20, w.y(), false);
    w.advance(5);
  }

  // The summary starts with at least 30 mm to spare; the block itself has
  // no further room test.
  w.advance(6);
  // With both costs and interest printed, the total stands 6 + 5 + 5 + 5 + 1 + 6 = 28 below this
  // point, within the 30 asked for. Another line of 5 in the block would need a larger number
  // here.
  w.ensure_room(30);
  w.draw_rule();
  w.advance(6);

  const core::Decimal zero;
  w.draw_text(std::string(label.invoice) + " " + view.invoice_number + " (" +
                  std::string(label.due) + " " + view.invoice_due_date + ")",
              9, 20, w.y(), false);
  draw_amount_line(w, label.outstanding, w.money_text(view.outstanding), 9);
  w.advance(5);
  if (view.costs > zero) {
    draw_amount_line(w, label.costs, w.money_text(view.costs), 9);
    w.advance(5);
  }
  if (view.interest > zero) {
    draw_amount_line(w, label.interest, w.money_text(view.interest), 9);
    w.advance(5);
  }
  w.advance(1);
  w.draw_rule();
  w.advance(6);
  // The total is the view's own figure, not a sum of the lines above it.
  draw_amount_line(w, label.total_due, w.money_text(view.total_due), 11, true);
  w.advance(10);

  draw_footer(w, style);
  return w.finish_pdf();
}

}  // namespace brevano::documents
