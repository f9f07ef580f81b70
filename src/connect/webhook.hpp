// Signed webhooks: when a document is finalised or becomes paid, the
// company's receiver (setting `webhook_url`) gets a small JSON body about it,
// signed with HMAC-SHA256 under the setting `webhook_secret` (stored
// encrypted, revealed through the secret cipher) in the header
// X-Brevano-Signature: "sha256=" + 64 lower-case hex digits.
//
// The event body is compact JSON with exactly the members event,
// external_ref, id, kind, number, occurred_at, status and total, in that
// (byte) order. It is written once and signed; every attempt sends those
// same bytes. Nothing about events is stored, and an event that cannot be
// sent (settings blank) is not kept.
//
// Settings are read at every event, never cached. Safe on any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth/secret.hpp"
#include "connect/webhook_delivery.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"
#include "json/value.hpp"
#include "storage/db.hpp"

namespace brevano::connect {

inline constexpr std::string_view kInvoiceFinalized = "invoice.finalized";
inline constexpr std::string_view kInvoicePaid = "invoice.paid";
inline constexpr std::string_view kPing = "ping";

// The event body of `document`: `total` is its gross total ("0" when the
// totals cannot be computed), `number` and `external_ref` null when absent,
// `occurred_at` RFC 3339 UTC with +00:00 and 0, 3, 6 or 9 fraction digits.
json::Value webhook_payload(
    std::string_view event, const invoicing::Invoice& document,
    const std::optional<std::string>& external_ref,
    std::chrono::system_clock::time_point occurred_at = std::chrono::system_clock::now());

// The test endpoint's body: {"event":"ping","occurred_at":...}.
json::Value webhook_ping_payload(
    std::chrono::system_clock::time_point occurred_at = std::chrono::system_clock::now());

// The receiver and signing key of a company, read with the fallback to the
// company `default` key by key. Both are kept exactly as read; only the
// blank tests trim. The secret is wiped when this is destroyed.
struct WebhookTarget {
  std::string url;
  std::string secret;

  WebhookTarget() = default;
  WebhookTarget(std::string url_, std::string secret_)
      : url(std::move(url_)), secret(std::move(secret_)) {}
  WebhookTarget(const WebhookTarget&) = delete;
  WebhookTarget& operator=(const WebhookTarget&) = delete;
  WebhookTarget(WebhookTarget&&) = default;
  WebhookTarget& operator=(WebhookTarget&&) = default;
  ~WebhookTarget();
};

// Validation "error.webhook.not_configured" when the URL is blank (the
// secret is then not read), "error.webhook.secret_required" when the
// revealed secret is blank (one that cannot be decrypted reveals as blank).
core::Result<WebhookTarget> webhook_target(storage::Pool& pool, const auth::SecretKey& key,
                                           std::string_view company_id);

// Writes the body compact and signs exactly those bytes.
WebhookDelivery signed_delivery(const WebhookTarget& target, const json::Value& body);

// The one entry point of the document operations: reads the company's
// webhook settings and the document's external reference, builds and signs
// the body and hands it to `sender` without waiting. Never fails the caller:
// blank settings end it quietly, a failed reference look-up sends null.
void dispatch_webhook(storage::Pool& pool, const auth::SecretKey& key, WebhookSender& sender,
                      std::string_view company_id, std::string_view event,
                      const invoicing::Invoice& document);

// The test endpoint's work after the administrator check: the company's
// settings (the two Validation errors above), a signed ping, and the
// attempts awaited here. True when the receiver accepted it.
core::Result<bool> send_webhook_ping(storage::Pool& pool, const auth::SecretKey& key,
                                     std::string_view company_id,
                                     const DeliveryPolicy& policy = {});

}  // namespace brevano::connect
