// What a rendered document shows besides the document record: the supplier
// and customer blocks, the supplier's IBAN, the customer's language and the
// totals, gathered from the database for one stored document; and the two
// small helpers the built-in PDF uses on every document, the accent colour
// and the text of a line's VAT column.
//
// load_document_data reads settings afresh on every call and writes nothing;
// it is safe on any thread. The other two are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/doc_lang.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"
#include "invoicing/totals.hpp"
#include "storage/db.hpp"

namespace brevano::documents {

struct DocumentView {
  // The company's stored name; "Mijn bedrijf" when the company has no row.
  std::string supplier_name;
  // Up to five lines: address, postcode and city, "BTW: " number,
  // "IBAN: " number, e-mail; each trimmed, blank ones left out.
  std::vector<std::string> supplier_lines;
  // The relation's name; the document's relation id when the relation is
  // gone.
  std::string customer_name;
  // Up to three lines: street, "postcode city", "BTW: " number; empty when
  // the relation is gone.
  std::vector<std::string> customer_lines;
  invoicing::Totals totals;
  // The setting `company_iban` exactly as stored, when it is not blank.
  std::optional<std::string> supplier_iban;
  // Street and "postcode city" on one line, joined with ", ", without the
  // blank ones; none when both are blank or the relation is gone.
  std::optional<std::string> customer_address;
  core::DocLang lang = core::DocLang::Nl;
};

// The rule of letterhead and address lines: the value trimmed; nothing when
// that leaves nothing, else the prefix and the trimmed value.
void add_trimmed_line(std::vector<std::string>& lines, std::string_view prefix,
                      std::string_view value);

// Gathers the view of `document` (already loaded by the caller) for the
// company. Fails with Storage when the company's name or the relation cannot
// be read, and with the totals' Validation key when the document's amounts
// do not compute: such a document cannot be rendered until corrected.
core::Result<DocumentView> load_document_data(storage::Pool& pool, std::string_view company_id,
                                              const invoicing::Invoice& document);

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The setting `pdf_accent_color`: trimmed, leading "#" characters dropped,
// then exactly six ASCII hexadecimal digits. Anything else gives the default
// colour #2563EB (37, 99, 235).
Rgb parse_accent_color(std::string_view text);

// The VAT column of a line: the rate with "%" ("21%", "9%", "0%", or the
// OSS country's rate such as "19%"), "verlegd" for reverse charge and
// "vrij" for exempt.
std::string vat_label(invoicing::VatTreatment treatment,
                      std::optional<std::string_view> oss_country);

}  // namespace brevano::documents
