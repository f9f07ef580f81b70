// The built-in document PDF: an invoice, quote, order confirmation or
// credit note drawn on the PageWriter in one fixed sequence (letterhead and
// logo, title and document data, addressee, item table, totals, payment
// line, legal notes, footer), with labels in Dutch, English, German or
// French by the customer's language.
//
// layout::DocumentView is this layout's input, filled by the render entry
// (render.hpp) with every text already composed; it is not the loader
// record documents::DocumentView of document_data.hpp.
//
// Pure computation over the caller's values; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/doc_lang.hpp"
#include "core/result.hpp"
#include "documents/pdf_page.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::documents::layout {

struct DocumentViewLine {
  // A heading or note: only the description is printed, in bold.
  bool is_text = false;
  std::string description;
  // Printed in brackets after the description when present and not empty.
  std::optional<std::string> unit;
  // As the user entered it.
  std::string quantity;
  core::Decimal unit_price;
  // "21%", "vrij", "verlegd".
  std::string vat_label;
  core::Decimal amount;
};

struct DocumentView {
  core::DocLang lang = core::DocLang::Nl;
  std::string currency;
  std::string company_name;
  std::vector<std::string> company_lines;
  invoicing::DocKind kind = invoicing::DocKind::Invoice;
  // "CONCEPT" for a document without a number.
  std::string number;
  std::string issue_date;
  // Also drives the payment line.
  std::optional<std::string> due_date;
  std::optional<std::string> reference;
  std::string relation_name;
  std::vector<std::string> relation_lines;
  std::vector<DocumentViewLine> lines;
  // Without VAT, after the discount.
  core::Decimal net;
  // When present the subtotal shows net + discount, and a discount line
  // follows.
  std::optional<core::Decimal> discount;
  // Absent: "Korting" in every language.
  std::optional<std::string> discount_label;
  core::Decimal vat;
  core::Decimal gross;
  bool reverse_charge = false;
  bool kor = false;
};

// The texts the document prints, in one language.
struct DocumentLabels {
  // The titles by kind.
  std::string_view invoice, quote, order, credit_note;
  std::string_view number, issue_date, due_date, reference, addressee;
  // The item table's column captions; `vat` also captions the VAT total.
  std::string_view description, quantity, price, vat, amount;
  std::string_view subtotal, total;
  // Followed by the due date.
  std::string_view pay_before;
  std::string_view reverse_charge_note, kor_note;

  std::string_view title(invoicing::DocKind kind) const;
};

// The labels in the language; Dutch for Dutch and anything else.
const DocumentLabels& document_labels(core::DocLang lang);

}  // namespace brevano::documents::layout

namespace brevano::documents {

// The PDF of the document. Fails only when writing the PDF fails (Internal,
// out of memory); the style's logo, when it has one, is drawn as prepared.
core::Result<std::string> render_document_pdf(const layout::DocumentView& view,
                                              const PdfStyle& style);

}  // namespace brevano::documents
