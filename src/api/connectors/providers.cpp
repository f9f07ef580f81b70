// The payment connectors: Mollie and Stripe.
#include "api/connectors/connectors.hpp"
#include "api/connectors/imports.hpp"
#include "core/text.hpp"
#include "net/peer_call.hpp"

namespace brevano::api {

namespace {

// Used when the integration's config names no `api_base` of its own.
constexpr std::string_view kMollieApi = "https://api.mollie.com";
constexpr std::string_view kStripeApi = "https://api.stripe.com";

// `configured` stays a named local because the chosen view may point into it until url_below has
// built its own string.
std::string api_root(const LoadedConnector& connector, std::string_view public_api) {
  const std::string configured = config_text(connector, "api_base");
  return net::url_below(core::is_blank(configured) ? public_api : configured, "");
}

net::Header mollie_auth(const LoadedConnector& connector) {
  return bearer(credential_text(connector, "api_key"));
}

net::Header stripe_auth(const LoadedConnector& connector) {
  return bearer(credential_text(connector, "secret_key"));
}

}  // namespace

std::string mollie_api_root(const LoadedConnector& connector) {
  return api_root(connector, kMollieApi);
}

std::string stripe_api_root(const LoadedConnector& connector) {
  return api_root(connector, kStripeApi);
}

// Asks for one page of at most 100 payments and sends no cursor, so successive runs can meet the
// same payments again; book_payments passes over those already booked, by their "mollie_payment"
// reference. The list sits one level down, at `_embedded.payments`.
core::Result<SyncReport> sync_mollie(const LoadedConnector& connector) {
  auto answer = fetch_json(connector, mollie_api_root(connector) + "/v2/payments?limit=100",
                           {mollie_auth(connector)});
  if (!answer) return core::fail(answer.error());
  // Taken once, so that a run crossing midnight reads all its payments against the same day.
  const core::Date today = connector.state->today();
  return book_payments(
      connector, array_member(member_or_null(*answer, "_embedded"), "payments"),
      [&](const json::Value& payment) { return read_mollie_payment(payment, today); },
      "mollie_payment", "mollie");
}

// Works as the Mollie run does, but the charges lie directly under `data`. The "stripe_charge"
// type keeps these references apart from Mollie's, so changing it would make booked charges look
// new.
core::Result<SyncReport> sync_stripe(const LoadedConnector& connector) {
  auto answer = fetch_json(connector, stripe_api_root(connector) + "/v1/charges?limit=100",
                           {stripe_auth(connector)});
  if (!answer) return core::fail(answer.error());
  const core::Date today = connector.state->today();
  return book_payments(
      connector, array_member(*answer, "data"),
      [&](const json::Value& charge) { return read_stripe_charge(charge, today); }, "stripe_charge",
      "stripe");
}

// Uses the root and key of the real sync but asks for a single payment, and books nothing.
core::Result<void> test_mollie(const LoadedConnector& connector) {
  return probe(connector, mollie_api_root(connector) + "/v2/payments?limit=1",
               {mollie_auth(connector)});
}

core::Result<void> test_stripe(const LoadedConnector& connector) {
  return probe(connector, stripe_api_root(connector) + "/v1/charges?limit=1",
               {stripe_auth(connector)});
}

}  // namespace brevano::api
