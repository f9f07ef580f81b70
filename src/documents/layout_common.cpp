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

void draw_footer(PageWriter& writer, const PdfStyle& style) {
  if (!style.footer) return;
  const std::string_view text = core::trim_ws(*style.footer);
  if (text.empty()) return;
  writer.draw_text(text, 8, 20, 15, false);
}

}  // namespace brevano::documents
