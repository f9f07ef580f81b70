// The built-in reminder-letter PDF: a payment reminder for one overdue
// invoice, drawn on the PageWriter with the document PDF's fonts, styles,
// logo, currency symbol and footer: letterhead, letter date, addressee,
// subject, the body wrapped by character count, and a summary of the
// invoice with its outstanding amount, costs, interest and total to pay.
//
// Pure computation over the caller's values; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/doc_lang.hpp"
#include "core/result.hpp"
#include "documents/pdf_page.hpp"

namespace brevano::documents {

// Filled by the reminder-letter builder with every text composed; the
// layout adds only its labels and punctuation.
struct DunningLetterView {
  core::DocLang lang = core::DocLang::Nl;
  // The invoice's currency code.
  std::string currency;
  std::string company_name;
  std::vector<std::string> company_lines;
  std::string letter_date;
  std::string relation_name;
  std::vector<std::string> relation_lines;
  std::string subject;
  // Placeholders already filled; line feeds separate paragraphs.
  std::string body;
  std::string invoice_number;
  // The invoice's issue date; the builder fills it, the layout does not
  // print it.
  std::string invoice_date;
  std::string invoice_due_date;
  core::Decimal outstanding;
  // Printed only when above zero.
  core::Decimal costs;
  // Printed only when above zero.
  core::Decimal interest;
  core::Decimal total_due;
};

// The texts the letter prints, in one language.
struct DunningLabels {
  std::string_view date, subject;
  // The summary's captions.
  std::string_view outstanding, costs, interest, total_due;
  // "Invoice <number> (due <date>)".
  std::string_view invoice, due;
};

// The labels in the language; Dutch for Dutch and anything else.
const DunningLabels& dunning_labels(core::DocLang lang);

// The body's lines, wrapped by character count: split at every line feed,
// each segment trimmed (so "\r\n" wraps like "\n"); a blank segment gives one
// empty line; words are joined while the line stays below 96 characters. A
// single word longer than that stands alone, uncut.
std::vector<std::string> wrap_paragraphs(std::string_view body);

// The PDF of the letter. Fails only when writing the PDF fails (Internal,
// out of memory); the style's logo, when it has one, is drawn as prepared.
core::Result<std::string> render_dunning_pdf(const DunningLetterView& view, const PdfStyle& style);

}  // namespace brevano::documents
