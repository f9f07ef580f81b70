// Payment links: a web address at Mollie or Stripe where a customer pays
// what is still open on one finalised invoice. Every call asks the
// configured provider for a new link; nothing is stored or cached.
//
// create_payment_link is the one way to make a link, for the signed-in
// endpoint and the public pay page alike. It reads the document's payments
// and the company's settings, then makes one outbound request through
// net::HttpClient (http/https only, no redirects, TLS verified, 20 s in
// all, connecting included); callers run it on the peer lane. The provider
// key is revealed through the secret cipher for the request's Authorization
// header only and is never logged; neither is the provider's answer.
//
// Thread-safe: no state of its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth/secret.hpp"
#include "core/decimal.hpp"
#include "core/result.hpp"
#include "invoicing/invoice.hpp"
#include "net/http_client.hpp"
#include "storage/db.hpp"

namespace brevano::payments {

struct PaymentLink {
  std::string url;           // where the customer pays
  std::string provider_ref;  // the provider's id of the link; may be empty

  friend bool operator==(const PaymentLink&, const PaymentLink&) = default;
};

// The page Stripe sends the customer to after paying when
// `payment_return_url` is blank.
inline constexpr std::string_view kDefaultReturnUrl = "https://example.com/betaald";

enum class PaymentProvider { Mollie, Stripe };

// The provider the company's `payment_provider` setting switches on: only
// the exact texts "mollie" and "stripe" choose one (no trimming, no case
// folding); anything else, the default "none" included, chooses none. The
// public page offers payment, and a link is made, only with one.
std::optional<PaymentProvider> payment_provider_on(storage::Pool& pool,
                                                   std::string_view company_id);

struct PaymentLinkOptions {
  // 20 s for the whole exchange, connecting included.
  net::ClientOptions client = net::limited_to(std::chrono::seconds(20));
};

// The link for `document` of `company_id`. Fails with, in this order:
// Validation "error.payment.not_finalized" (not an invoice, or no number),
// the totals' own Validation error, Storage (payments unreadable),
// Validation "error.pay.nothing_open" (nothing open), "error.pay.not_configured"
// (`payment_provider` not exactly "mollie" or "stripe", or its key blank or
// not decryptable), "error.pay.failed" (not sent, timed out, status outside
// 2xx, an answer that is no JSON or has no link address).
core::Result<PaymentLink> create_payment_link(storage::Pool& pool, const auth::SecretKey& key,
                                              std::string_view company_id,
                                              const invoicing::Invoice& document,
                                              const PaymentLinkOptions& options = {});

// The provider requests, for an open amount and document number. `base`
// has no trailing "/". Mollie: JSON with sorted keys, the amount cut to two
// decimals. Stripe: seven form fields in a fixed order, the amount in cents
// rounded half to even.
net::HttpRequest mollie_request(std::string_view base, std::string_view api_key,
                                std::string_view number, const core::Decimal& open);
net::HttpRequest stripe_request(std::string_view base, std::string_view api_key,
                                std::string_view number, const core::Decimal& open,
                                std::string_view success_url);

// The link in a provider's answer body: Mollie's _links.paymentLink.href or
// Stripe's url (a JSON text), with the answer's id (a JSON text, else
// empty). nullopt for a body that is no JSON or lacks the address.
std::optional<PaymentLink> read_mollie_answer(std::string_view body);
std::optional<PaymentLink> read_stripe_answer(std::string_view body);

}  // namespace brevano::payments
