/*
 * Drawing steps shared by the page layouts, all working on the caller's writer. The letterhead
 * moves the cursor down past what it drew, while the amount line and the footer leave it in place,
 * so a caller advances after each amount line itself.
 */
#include "documents/layout_common.hpp"

#include "core/text.hpp"

namespace brevano::documents {

void draw_letterhead(PageWriter& writer, std::string_view company_name,
                     const std::vector<std::string>& company_lines) {
  writer.draw_text(company_name, 14, 20, writer.y(), true);
  writer.advance(6);
  for (const auto& line : company_lines) {
    writer.draw_text(line, 8.5f, 20, writer.y(), false);
    writer.advance(4.2f);
  }
}

namespace {

constexpr float kLabelX = 155;
constexpr float kAmountX = 172;
// Kept clear between a label's end and its amount.
constexpr float kLabelGap = 1;

}  // namespace

void draw_amount_line(PageWriter& writer, std::string_view label, std::string_view amount,
                      float size, bool accent) {
  // The label gets 172 - 155 - 1 = 16 of width. Only the label may shrink: the amount keeps the
  // size asked for.
  const auto fitted = writer.fit(label, size, kAmountX - kLabelX - kLabelGap, accent);
  if (accent) {
    writer.draw_accent_text(fitted.text, fitted.size, kLabelX);
    writer.draw_accent_text(amount, size, kAmountX);
  } else {
    writer.draw_text(fitted.text, fitted.size, kLabelX, writer.y(), false);
    writer.draw_text(amount, size, kAmountX, writer.y(), false);
  }
}

void draw_footer(PageWriter& writer, const PdfStyle& style) {
  if (!style.footer) return;
  const std::string_view text = core::trim_ws(*style.footer);
  if (text.empty()) return;
  writer.draw_text(text, 8, 20, 15, false);
}

}  // namespace brevano::documents
