// E-mailing documents: send_document mails one finalised document (invoice,
// quote, order or credit note) to its relation with the PDF attached (and
// the company's general terms when `attach_terms` is "true"), in English for
// relations in English and in Dutch for every other language, through the
// company's SMTP settings read for this one message.
//
// Sending only reads: no document, status, audit row or log line is
// written, and a document may be mailed any number of times. The reason a
// delivery failed is neither logged nor answered: the caller gets
// "error.delivery.failed".
//
// POST /api/v1/invoices/:id/email mails one document; POST /api/v1/bulk/email
// mails a list one after the other and reports every id. Both wait on the
// SMTP server (and maybe the vexa engine), so they run on the e-mail part of
// the peer lane.
#pragma once

#include <string>
#include <string_view>

#include "api/app_state.hpp"
#include "core/doc_lang.hpp"
#include "core/result.hpp"
#include "http/router.hpp"
#include "invoicing/invoice.hpp"

namespace brevano::api {

// The texts of the covering e-mail.
struct DocumentEmail {
  std::string subject;   // "<Title> <number>"
  std::string body;      // salutation, one line naming the document, closing words
  std::string filename;  // "<file word>-<number>.pdf"
};

// The texts for a document of `kind` numbered `number` to `name`, in English
// for `En` and in Dutch for every other language.
DocumentEmail compose_document_email(invoicing::DocKind kind, core::DocLang lang,
                                     std::string_view name, std::string_view number);

// Mails the document; the recipient's address exactly as stored on the
// relation. NotFound "Invoice"; Validation "error.payment.not_finalized" for
// a draft (nothing else is read), "error.delivery.no_email" when the relation
// is missing or has no address (before rendering), the renderer's error
// unchanged, "error.delivery.failed" when the channel did not deliver.
core::Result<std::string> send_document(const AppState& state, std::string_view company_id,
                                        std::string_view id);

http::Router invoice_email_router(StateHandle state);

}  // namespace brevano::api
