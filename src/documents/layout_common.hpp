// What the document and the reminder-letter layouts draw alike: the
// letterhead at the top left and the footer of the last page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/doc_lang.hpp"
#include "documents/pdf_page.hpp"
#include "storage/db.hpp"

namespace brevano::documents {

inline std::string_view bytes_view(const storage::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The one of four label tables that belongs to the language; Dutch for Dutch
// and anything else.
template <class Table>
const Table& labels_for(core::DocLang lang, const Table& nl, const Table& en, const Table& de,
                        const Table& fr) {
  switch (lang) {
    case core::DocLang::En:
      return en;
    case core::DocLang::De:
      return de;
    case core::DocLang::Fr:
      return fr;
    case core::DocLang::Nl:
      break;
  }
  return nl;
}

// The company name in bold 14 pt, then each line in 8.5 pt, from the
// cursor down.
void draw_letterhead(PageWriter& writer, std::string_view company_name,
                     const std::vector<std::string>& company_lines);

// A line of the amounts column on the cursor's line: the label at x 155
// and the amount at x 172, in `size`; both in bold and the accent colour
// when `accent` (as draw_accent_text), else regular. A label that would
// reach its amount is set smaller and only then cut (PageWriter::fit); the
// positions stay.
void draw_amount_line(PageWriter& writer, std::string_view label, std::string_view amount,
                      float size, bool accent = false);

// The style's footer, trimmed, in 8 pt at (20, 15) on the current (last)
// page; nothing when it is absent or blank.
void draw_footer(PageWriter& writer, const PdfStyle& style);

}  // namespace brevano::documents
