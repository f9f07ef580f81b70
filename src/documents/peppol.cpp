/*
 * Delivers a numbered invoice to an access point over HTTP and remembers in the database that it
 * went out. send_peppol runs its checks in order, from setting to document, existing marker,
 * recipient and UBL, so any failure there ends the call before anything is posted. After a 2xx
 * status it takes a reference from the answer and stores it as the document's marker. A later call
 * finds that marker and returns its reference without posting.
 */
#include "documents/peppol.hpp"

#include <chrono>
#include <utility>

#include "core/text.hpp"
#include "documents/peppol_id.hpp"
#include "documents/ubl.hpp"
#include "invoicing/invoicing_service.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "net/http_client.hpp"
#include "net/peer_call.hpp"
#include "relations/relation_service.hpp"
#include "storage/external_refs.hpp"
#include "storage/invoices.hpp"
#include "storage/relations.hpp"
#include "storage/settings.hpp"

namespace brevano::documents {

namespace {

using core::DomainError;

constexpr std::string_view kMarkerType = "peppol";
constexpr std::chrono::milliseconds kTimeout{20'000};

// The marker of an invoice whose reference is already another invoice's
// marker: the reference, "#" and the document id. Without it the second
// marker would be dropped as a duplicate key and the invoice sent again.
std::string own_marker(std::string_view reference, std::string_view document_id) {
  std::string marker(reference);
  marker += '#';
  marker += document_id;
  return marker;
}

// The reference a stored marker stands for.
std::string reference_of(std::string marker, std::string_view document_id) {
  // With an empty reference this is just "#" and the id. For document "42", "sent#42" gives back
  // "sent", while a plain "sent" passes through unchanged. The size test keeps a marker that is
  // nothing but the suffix from becoming empty.
  const auto suffix = own_marker("", document_id);
  if (marker.size() > suffix.size() && marker.ends_with(suffix)) {
    marker.resize(marker.size() - suffix.size());
  }
  return marker;
}

// Records the sent marker and makes sure it is this document's.
core::Result<void> record_marker(storage::Pool& pool, std::string_view company_id,
                                 std::string_view document_id, std::string_view reference) {
  const auto now = std::chrono::system_clock::now();
  // The plain reference is tried first, the document's own form only if that one did not stick.
  // Answers without a usable id all give "sent", so the first such invoice of a company takes
  // "sent" and the next one, say "42", is stored as "sent#42".
  for (const auto& marker : {std::string(reference), own_marker(reference, document_id)}) {
    if (auto put =
            storage::put_external_ref(pool, company_id, kMarkerType, marker, document_id, now);
        !put) {
      return core::fail(put.error());
    }
    // Looked up by document, not by marker: a put dropped as a duplicate reports no error, and
    // only this lookup shows that the key belongs to another invoice.
    auto stored = storage::external_ref_for_entity(pool, company_id, kMarkerType, document_id);
    if (!stored) return core::fail(stored.error());
    if (*stored) return {};
  }
  return core::fail(DomainError::storage("peppol marker not recorded"));
}

net::HttpResult<net::HttpClient> make_client() {
  auto client = net::HttpClient::make(net::limited_to(kTimeout));
  if (client) return client;
  // Our own options failed: the defaults still bound the call.
  return net::HttpClient::make();
}

}  // namespace

std::optional<std::string> peppol_recipient(const relations::Relation& relation) {
  auto participant = peppol_participant(relation.tax_ident, relation.commerce_nr);
  if (!participant) return std::nullopt;
  return peppol_id_text(*participant);
}

std::string peppol_envelope(std::string_view number, std::string_view recipient,
                            std::string_view ubl) {
  std::string out;
  // Room for the escapes JSON adds to the XML's quotes and line breaks, plus the other members:
  // 8000 bytes of UBL reserve 9128. A larger result still fits, at the cost of a reallocation.
  out.reserve(ubl.size() + ubl.size() / 8 + 128);
  json::Writer w(out);
  w.begin_object(json::KeyOrder::AsWritten);
  w.key("document_type");
  w.string("invoice");
  w.key("number");
  w.string(number);
  w.key("recipient");
  w.string(recipient);
  w.key("ubl");
  w.string(ubl);
  w.end_object();
  return out;
}

std::string peppol_reference(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return "sent";
  // The first member present decides, even when it is no string: {"id":7,"message_id":"a"} gives
  // "sent", not "a".
  const json::Value* member = value->find("id");
  if (!member) member = value->find("message_id");
  if (!member) return "sent";
  if (const auto* text = member->as_string()) return *text;
  return "sent";
}

core::Result<PeppolSent> send_peppol(storage::Pool& pool, const auth::SecretKey& key,
                                     std::string_view company_id, std::string_view document_id) {
  const auto base_url = storage::get_setting(pool, company_id, "peppol_ap_url");
  if (core::is_blank(base_url)) {
    return core::fail(DomainError::validation("error.peppol.not_configured"));
  }
  const auto api_key =
      auth::reveal_secret(storage::get_setting(pool, company_id, "peppol_api_key"), key);

  storage::SqliteInvoiceRepository documents(pool);
  auto loaded = invoicing::require_document(documents, company_id, document_id);
  if (!loaded) return core::fail(loaded.error());
  const invoicing::Invoice& document = *loaded;
  // The number test also guards the dereference of document.number when the envelope is built.
  if (document.kind != invoicing::DocKind::Invoice || !document.number) {
    return core::fail(DomainError::validation("error.peppol.only_finalized_invoice"));
  }

  // Looked up before the relation and the UBL, so an invoice already sent still answers with its
  // reference when its relation has since lost its identifiers.
  auto marker = storage::external_ref_for_entity(pool, company_id, kMarkerType, document.id);
  if (!marker) return core::fail(marker.error());
  if (*marker) {
    return PeppolSent{.message_id = reference_of(std::move(**marker), document.id),
                      .recipient = std::nullopt,
                      .already_sent = true};
  }

  storage::SqliteRelationRepository relations(pool);
  auto relation = relations::load_relation(relations, company_id, document.relation_id);
  // Two levels: the outer one is a failed load, the inner one a relation that does not exist.
  if (!relation) return core::fail(relation.error());
  if (!*relation) return core::fail(DomainError::validation("error.peppol.no_recipient"));
  auto recipient = peppol_recipient(**relation);
  if (!recipient) return core::fail(DomainError::validation("error.peppol.no_recipient"));

  auto ubl = build_ubl(pool, company_id, document);
  if (!ubl) return core::fail(ubl.error());

  net::HttpRequest request{
      .method = "POST",
      .url = net::url_below(base_url, "/documents"),
      .headers = {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}},
      .body = peppol_envelope(*document.number, *recipient, *ubl),
  };
  const auto client = make_client();
  // A client that could not be made becomes a failed answer, so both cases go through the same
  // status checks below.
  auto answer = client ? client->send(request)
                       : net::HttpResult<net::HttpResponse>(std::unexpected(client.error()));
  // Nothing of the failure is kept: its text could name the access point's
  // address, and the key must never reach a log.
  const int status = answer ? answer->status : answer.error().status;
  if (status == 0) return core::fail(DomainError::validation("error.peppol.unreachable"));
  if (status < 200 || status > 299) {
    return core::fail(DomainError::validation("error.peppol.failed"));
  }
  // The access point took the invoice; an answer body that breaks off reads
  // as {}. Recording it keeps a retry from delivering the invoice twice.
  auto reference = peppol_reference(answer ? std::string_view(answer->body) : "{}");
  if (auto recorded = record_marker(pool, company_id, document.id, reference); !recorded) {
    return core::fail(recorded.error());
  }
  return PeppolSent{.message_id = std::move(reference),
                    .recipient = std::move(*recipient),
                    .already_sent = false};
}

}  // namespace brevano::documents
