// The one operation that turns a stored document (invoice, quote, order
// confirmation or credit note) into its printable bytes, for every caller:
// the PDF download, the e-mail attachment, the public link and the ZIP
// export, so a document with the same settings looks the same everywhere.
//
// The company's setting `pdf_renderer` chooses the engine: exactly "vexa"
// sends the document to the vexa engine, anything else draws it with the
// built-in layout. There is no fallback from one to the other.
//
// Reads only, and logs nothing. The settings are read afresh at every
// render; the logo comes from the caller's LogoCache, which reads it only
// when it does not hold it. Safe on any thread; the vexa branch waits for
// the engine, so callers on the server run it on the peer lane.
#pragma once

#include <string>
#include <string_view>

#include "auth/secret.hpp"
#include "core/result.hpp"
#include "documents/document_data.hpp"
#include "documents/layout.hpp"
#include "documents/logo_cache.hpp"
#include "documents/pdf_page.hpp"
#include "invoicing/invoice.hpp"
#include "storage/db.hpp"

namespace brevano::documents {

// Whether the company's PDFs, documents and reminder letters alike, go
// through the vexa engine: only when its `pdf_renderer` is exactly "vexa"
// (no trimming, no case folding).
bool renders_with_vexa(storage::Pool& pool, std::string_view company_id);

// The company's look of built-in PDFs, documents and reminder letters alike:
// `pdf_layout`, `pdf_accent_color`, `pdf_footer` (kept when not blank) and
// the logo, from `logos`. Fails with Storage when the logo cannot be read.
core::Result<PdfStyle> load_pdf_style(storage::Pool& pool, LogoCache& logos,
                                      std::string_view company_id);

// What the built-in layout is given for one document.
struct BuiltinPdfInput {
  layout::DocumentView view;
  PdfStyle style;
};

// Fills the built-in layout's input from the document, its gathered data
// and the company's settings (`kor`, `pdf_layout`, `pdf_accent_color`,
// `pdf_footer`) and logo. Fails with the line's Validation key when an item
// line's amounts do not read, and with Storage when the logo cannot be read.
core::Result<BuiltinPdfInput> prepare_builtin_pdf(storage::Pool& pool, LogoCache& logos,
                                                  std::string_view company_id,
                                                  const invoicing::Invoice& document,
                                                  const DocumentView& data);

// The document's bytes: always a PDF from the built-in layout; in the vexa
// branch whatever the engine answered with a 2xx status. Errors of the data
// gathering, the amounts, the logo read and the engine come back unchanged.
core::Result<std::string> render_invoice_document(storage::Pool& pool, const auth::SecretKey& key,
                                                  LogoCache& logos, std::string_view company_id,
                                                  const invoicing::Invoice& document);

}  // namespace brevano::documents
