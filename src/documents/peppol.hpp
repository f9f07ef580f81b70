// Sending a finalised invoice to the company's Peppol access point: the UBL
// text of ubl.hpp in a JSON envelope with the recipient's participant
// identifier, posted with the company's bearer key. The reference the access
// point answers is kept in `external_refs` (entity type "peppol") as the
// invoice's sent marker; while a marker exists the invoice is not sent
// again.
//
// send_peppol waits on the access point for up to 20 seconds. It does not
// serialise sends itself: callers hold the document's lock around it, so
// that two requests for one invoice send it once. The key is never logged.
// The other functions are pure; all are safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/secret.hpp"
#include "core/result.hpp"
#include "relations/relation.hpp"
#include "storage/db.hpp"

namespace brevano::documents {

struct PeppolSent {
  // The reference the access point gave (or "sent" when it gave none).
  std::string message_id;
  // The participant identifier sent to; none when the invoice had been sent
  // before and nothing went out now.
  std::optional<std::string> recipient;
  bool already_sent = false;
};

// Sends the company's document `document_id`, or answers from its sent
// marker. Validation "error.peppol.not_configured" (no access point, checked
// first), NotFound ("Invoice", id), "error.peppol.only_finalized_invoice"
// (not an invoice, or no number yet), "error.peppol.no_recipient",
// "error.peppol.unreachable" (no answer within 20 seconds, or a request that
// cannot be formed), "error.peppol.failed" (an answer outside 2xx); the
// errors of build_ubl; Storage for the database.
core::Result<PeppolSent> send_peppol(storage::Pool& pool, const auth::SecretKey& key,
                                     std::string_view company_id, std::string_view document_id);

// The relation's participant identifier, "scheme:identifier", from its VAT
// number and chamber-of-commerce number (peppol_participant of
// peppol_id.hpp); none when it has neither.
std::optional<std::string> peppol_recipient(const relations::Relation& relation);

// The JSON body posted to the access point: document_type, number,
// recipient and ubl, in that order.
std::string peppol_envelope(std::string_view number, std::string_view recipient,
                            std::string_view ubl);

// The reference in an access point's answer body: the member `id` of a JSON
// object, or else its member `message_id`, when the member taken is a
// string; "sent" in every other case.
std::string peppol_reference(std::string_view body);

}  // namespace brevano::documents
