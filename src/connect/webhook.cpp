/*
 * Builds the JSON body for a document event or a test ping, signs it and passes it on for
 * delivery. Both entry points take the same path: webhook_target reads the settings, a payload
 * function makes the body, and signed_delivery joins them. They differ at the ends:
 * dispatch_webhook drops a settings error and leaves the sending to the WebhookSender, while
 * send_webhook_ping returns the error and the outcome of the delivery.
 */
#include "connect/webhook.hpp"

#include <sodium.h>

#include "core/clock.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "invoicing/totals.hpp"
#include "storage/external_refs.hpp"
#include "storage/settings.hpp"

namespace brevano::connect {
namespace {

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

json::Value webhook_payload(std::string_view event, const invoicing::Invoice& document,
                            const std::optional<std::string>& external_ref,
                            std::chrono::system_clock::time_point occurred_at) {
  const auto totals = invoicing::invoice_totals(document);
  return json::Value(json::Value::Object{
      {"event", json::Value(event)},
      {"external_ref", optional_text(external_ref)},
      {"id", json::Value(document.id)},
      {"kind", json::Value(invoicing::to_text(document.kind))},
      {"number", optional_text(document.number)},
      {"occurred_at", json::Value(core::rfc3339_utc(occurred_at))},
      {"status", json::Value(invoicing::to_text(document.status))},
      {"total", json::Value(totals ? totals->gross.to_string() : std::string("0"))},
  });
}

json::Value webhook_ping_payload(std::chrono::system_clock::time_point occurred_at) {
  return json::Value(json::Value::Object{
      {"event", json::Value(kPing)},
      {"occurred_at", json::Value(core::rfc3339_utc(occurred_at))},
  });
}

WebhookTarget::~WebhookTarget() {
  // The revealed key should not linger in freed memory. Growing to the
  // capacity (no reallocation) covers bytes a move may have left behind.
  secret.resize(secret.capacity());
  // sodium_memzero is used because a plain memset just before the memory is freed may be optimised
  // away.
  sodium_memzero(secret.data(), secret.size());
}

core::Result<WebhookTarget> webhook_target(storage::Pool& pool, const auth::SecretKey& key,
                                           std::string_view company_id) {
  std::string url = storage::get_setting(pool, company_id, "webhook_url");
  if (core::is_blank(url)) {
    return core::fail(core::DomainError::validation("error.webhook.not_configured"));
  }
  // The target owns the secret from here on, so the early return for a blank secret also runs the
  // wiping destructor.
  WebhookTarget target(
      std::move(url),
      auth::reveal_secret(storage::get_setting(pool, company_id, "webhook_secret"), key));
  if (core::is_blank(target.secret)) {
    return core::fail(core::DomainError::validation("error.webhook.secret_required"));
  }
  return target;
}

WebhookDelivery signed_delivery(const WebhookTarget& target, const json::Value& body) {
  WebhookDelivery delivery;
  delivery.url = target.url;
  delivery.body = json::to_text(body);
  // The signature is taken over the stored text and not over a second serialisation, so it matches
  // the bytes that are sent. The secret itself is not put into the delivery.
  delivery.signature = core::hmac_sha256_hex(target.secret, delivery.body);
  return delivery;
}

void dispatch_webhook(storage::Pool& pool, const auth::SecretKey& key, WebhookSender& sender,
                      std::string_view company_id, std::string_view event,
                      const invoicing::Invoice& document) {
  auto target = webhook_target(pool, key, company_id);
  if (!target) return;
  const auto reference =
      storage::external_ref_for_entity(pool, company_id, "document", document.id);
  // Two layers are flattened here: a failed look-up and a document without a reference both become
  // nullopt.
  const std::optional<std::string> external_ref = reference ? *reference : std::nullopt;
  sender.deliver_webhook(signed_delivery(*target, webhook_payload(event, document, external_ref)));
}

core::Result<bool> send_webhook_ping(storage::Pool& pool, const auth::SecretKey& key,
                                     std::string_view company_id, const DeliveryPolicy& policy) {
  auto target = webhook_target(pool, key, company_id);
  if (!target) return core::fail(target.error());
  return deliver_webhook_now(signed_delivery(*target, webhook_ping_payload()), policy);
}

}  // namespace brevano::connect
