/*
 * Turns a finalised document into an e-mail and hands it to the company's SMTP dispatcher. Both
 * handlers go through send_document, which loads the document and its relation, renders the PDF,
 * takes the texts from compose_document_email and adds the general terms where configured. The
 * single route passes its error straight on, while the bulk route turns each error into a key
 * beside the id and carries on. No document lock is taken, since nothing is written back.
 */
#include "api/invoices/email.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/bulk.hpp"
#include "api/common.hpp"
#include "api/invoices/bodies.hpp"
#include "api/invoices/finalize.hpp"
#include "api/peers.hpp"
#include "core/text.hpp"
#include "deliver/delivery.hpp"
#include "deliver/smtp_dispatcher.hpp"
#include "documents/render.hpp"
#include "json/writer.hpp"
#include "relations/relation_service.hpp"
#include "storage/settings.hpp"

namespace brevano::api {

namespace {

using core::DomainError;
using http::Response;
using invoicing::DocKind;

// The title goes into the subject and, in lower case, into the body; the file word starts the
// attachment name. The views point at string literals, which last as long as the program, so the
// struct can be returned by value.
struct KindWords {
  std::string_view title;
  std::string_view file;
};

KindWords kind_words(DocKind kind, bool english) {
  switch (kind) {
    case DocKind::Invoice:
      return english ? KindWords{"Invoice", "invoice"} : KindWords{"Factuur", "factuur"};
    case DocKind::Quote:
      return english ? KindWords{"Quote", "quote"} : KindWords{"Offerte", "offerte"};
    case DocKind::Order:
      return english ? KindWords{"Order", "order"}
                     : KindWords{"Opdrachtbevestiging", "opdrachtbevestiging"};
    case DocKind::CreditNote:
      return english ? KindWords{"Credit note", "credit-note"}
                     : KindWords{"Creditnota", "creditnota"};
  }
  // Reached only by a value outside the four cases. The empty words would give number 7 the
  // subject " 7" and the file name "-7.pdf".
  return {"", ""};
}

// The general terms as the second attachment, when the company asks for it
// and has them. A failed read sends the e-mail without them.
std::optional<deliver::Attachment> terms_attachment(storage::Pool& pool,
                                                    std::string_view company_id) {
  if (storage::get_setting(pool, company_id, "attach_terms") != "true") {
    return std::nullopt;
  }
  auto terms = storage::get_company_asset(pool, company_id, "terms");
  // Two levels: the outer test catches a failed read, the inner one a company without stored
  // terms. Both must pass before the double dereference below.
  if (!terms || !*terms) return std::nullopt;
  const auto& asset = **terms;
  // The extension follows the stored MIME type: "application/pdf" gives
  // "algemene-voorwaarden.pdf", while "image/png" gives "algemene-voorwaarden.bin".
  return deliver::Attachment{
      .filename = std::string("algemene-voorwaarden.") +
                  (asset.mime.find("pdf") != std::string::npos ? "pdf" : "bin"),
      .content_type = asset.mime,
      .data = std::string(asset.data.begin(), asset.data.end()),
  };
}

// The key a bulk entry reports for a failed document.
std::string entry_error_key(const DomainError& error) {
  // Validation and access errors carry a key the caller may see, such as "error.delivery.no_email"
  // for a relation without an address. Kinds that fall to the default are reduced to one general
  // key, so their own text stays out of the answer.
  switch (error.kind()) {
    case DomainError::Kind::NotFound:
      return "error.not_found";
    case DomainError::Kind::Validation:
    case DomainError::Kind::AccessDenied:
      return error.text();
    default:
      return "error.internal";
  }
}

core::Result<Response> email_one(const AppState& state, const Input<CompanyQuery>& in) {
  const auto company = company_of(in);
  auto to = send_document(state, company, in.param("id"));
  if (!to) return core::fail(to.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("status");
  w.string("sent");
  w.key("to");
  w.string(*to);
  w.end_object();
  return Response::json(std::move(out));
}

core::Result<Response> email_list(const AppState& state, const Input<NoQuery, BulkEmailBody>& in) {
  const auto& body = in.body;
  const auto company = company_or_default(body.company_id);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // Writes its members into the object opened above, so it must run before end_object. The counts
  // follow it because the number sent is known only once the whole list has been tried.
  const auto sent = write_bulk_results(
      w, body.ids, "sent", [&](const std::string& id) { return send_document(state, company, id); },
      [](json::Writer& entry, const std::string& to) {
        entry.key("to");
        entry.string(to);
      },
      entry_error_key);
  w.key("sent");
  w.unsigned_integer(sent);
  w.key("total");
  // Counts the ids as received, so an id given twice counts twice.
  w.unsigned_integer(body.ids.size());
  w.end_object();
  return Response::json(std::move(out));
}

}  // namespace

// A Dutch invoice numbered 2024-7 gets the subject "Factuur 2024-7", a body line "Hierbij factuur
// 2024-7 als bijlage." and the file name "factuur-2024-7.pdf". The number is used as given in all
// three.
DocumentEmail compose_document_email(DocKind kind, core::DocLang lang, std::string_view name,
                                     std::string_view number) {
  const bool english = lang == core::DocLang::En;
  const auto words = kind_words(kind, english);
  const auto lower = core::unicode_lower(words.title);
  const std::string who(name);
  const std::string what = lower + " " + std::string(number);
  return DocumentEmail{
      .subject = std::string(words.title) + " " + std::string(number),
      .body = english ? "Dear " + who + ",\n\nPlease find " + what + " attached.\n\nKind regards"
                      : "Beste " + who + ",\n\nHierbij " + what +
                            " als bijlage.\n\nMet vriendelijke groet",
      .filename = std::string(words.file) + "-" + std::string(number) + ".pdf",
  };
}

// The checks run from cheap to costly: number, relation, address, and only then the rendering and
// the SMTP conversation.
core::Result<std::string> send_document(const AppState& state, std::string_view company_id,
                                        std::string_view id) {
  auto document = require_finalized(state, company_id, id);
  if (!document) return core::fail(document.error());
  auto& relations = state.store->relations();
  auto relation = relations::load_relation(relations, company_id, document->relation_id);
  if (!relation) return core::fail(relation.error());
  // The order matters: each test guards the dereference in the next one. An address of only blanks
  // counts as none.
  if (!*relation || !(*relation)->email || core::is_blank(*(*relation)->email)) {
    return core::fail(DomainError::validation("error.delivery.no_email"));
  }
  const auto& customer = **relation;

  auto pdf = documents::render_invoice_document(*state.pool, *state.secret_key, *state.logos,
                                                company_id, *document);
  if (!pdf) return core::fail(pdf.error());

  // The number can be dereferenced without a test because require_finalized has already refused a
  // document that lacks one.
  const auto texts =
      compose_document_email(document->kind, customer.lang, customer.name, *document->number);
  deliver::DeliveryMessage message;
  message.recipient_name = customer.name;
  message.recipient_email = customer.email;
  message.subject = texts.subject;
  message.body = texts.body;
  // Moves the PDF bytes into the message, so pdf must not be read after this.
  message.attachments.push_back(deliver::Attachment{
      .filename = texts.filename, .content_type = "application/pdf", .data = std::move(*pdf)});
  if (auto terms = terms_attachment(*state.pool, company_id)) {
    message.attachments.push_back(std::move(*terms));
  }
  message.kind = deliver::ChannelKind::Email;

  const auto dispatcher = deliver::smtp_dispatcher(*state.pool, *state.secret_key, company_id);
  if (!dispatcher.send(message).delivered()) {
    return core::fail(DomainError::validation("error.delivery.failed"));
  }
  return *customer.email;
}

// Both routes use the same peer option: one send already waits on the mail server, and a bulk
// request repeats that wait for each id.
http::Router invoice_email_router(StateHandle state) {
  http::Router router;
  router.post("/api/v1/invoices/:id/email", endpoint(state, email_one, {.peer = peers::kEmail}));
  router.post("/api/v1/bulk/email", endpoint(state, email_list, {.peer = peers::kEmail}));
  return router;
}

}  // namespace brevano::api
