/*
 * Turns what is still open on one invoice into a payment page at Mollie or Stripe with a single
 * POST. create_payment_link drives the rest: it works out the debt from the totals and the stored
 * payments, takes provider, key and base address from the company's settings, has a builder write
 * the request, sends it and has the matching reader pick the address out of the answer. Builders
 * and readers only turn values into values. Every refusal that needs no network comes before the
 * client is made.
 */
#include "payments/payment_link.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"
#include "invoicing/payment_state.hpp"
#include "invoicing/totals.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "net/form.hpp"
#include "payments/amount_text.hpp"
#include "storage/payments.hpp"
#include "storage/settings.hpp"

namespace brevano::payments {

namespace {

using core::Decimal;
using core::DomainError;

DomainError pay_error(std::string_view reason) {
  return DomainError::validation("error.pay." + std::string(reason));
}

// The request builders append a path that begins with "/", so a slash left here would be doubled.
// "host//" becomes "host"; a base of slashes alone comes back empty.
std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string description_of(std::string_view number) {
  return "Factuur " + std::string(number);
}

net::Header bearer(std::string_view api_key) {
  return {"Authorization", "Bearer " + std::string(api_key)};
}

// The text at `path` through nested objects, when it is a JSON text.
const std::string* text_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* at = &value;
  for (const auto key : path) {
    // Each key is looked up in the value the key before it led to. The null test has to follow at
    // once, as the next turn, or as_string after the loop, goes through this pointer.
    at = at->find(key);
    if (at == nullptr) return nullptr;
  }
  return at->as_string();
}

std::optional<PaymentLink> read_answer(std::string_view body,
                                       std::initializer_list<std::string_view> url_path) {
  const auto value = json::parse(body);
  if (!value) return std::nullopt;
  const auto* url = text_at(*value, url_path);
  if (url == nullptr) return std::nullopt;
  const auto* id = text_at(*value, {"id"});
  // The texts are copied here because the parsed value they belong to ends with this function. A
  // missing id is no failure, unlike a missing address: the link then carries an empty
  // provider_ref.
  return PaymentLink{*url, id != nullptr ? *id : std::string()};
}

}  // namespace

std::optional<PaymentProvider> payment_provider_on(storage::Pool& pool,
                                                   std::string_view company_id) {
  const auto chosen = storage::get_setting(pool, company_id, "payment_provider");
  if (chosen == "mollie") return PaymentProvider::Mollie;
  if (chosen == "stripe") return PaymentProvider::Stripe;
  return std::nullopt;
}

// The writer fills `body` through a reference, so the body is moved into the request only after
// both nested objects and the outer one are closed. The amount travels as text: 12.345 goes out as
// "12.34".
net::HttpRequest mollie_request(std::string_view base, std::string_view api_key,
                                std::string_view number, const Decimal& open) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("amount");
  w.begin_object();
  w.key("currency");
  w.string("EUR");
  w.key("value");
  w.string(two_decimals_text(open));
  w.end_object();
  w.key("description");
  w.string(description_of(number));
  w.key("metadata");
  w.begin_object();
  w.key("invoice_number");
  w.string(number);
  w.end_object();
  w.end_object();
  return {.method = "POST",
          .url = std::string(base) + "/v2/payment-links",
          .headers = {bearer(api_key), {"Content-Type", "application/json"}},
          .body = std::move(body)};
}

// Stripe takes a whole number of cents, so 12.34 is sent as 1234. Further decimals are rounded
// half to even: 12.345 gives 1234.5 and so 1234, while 12.355 gives 1235.5 and so 1236.
net::HttpRequest stripe_request(std::string_view base, std::string_view api_key,
                                std::string_view number, const Decimal& open,
                                std::string_view success_url) {
  static const Decimal kHundred = Decimal::from_int(100);
  // Open amounts are far from the decimal range's end; 0 is no valid
  // amount and the provider refuses it.
  const auto cents = open.checked_mul(kHundred).value_or(Decimal()).round_dp(0).to_string();
  const std::string name = description_of(number);
  // The brackets spell nested objects in form notation; index 0 is the single line item. The array
  // size must match the list: with fewer entries than 7 the rest would be sent as empty fields.
  const std::array<net::FormField, 7> fields = {{
      {"mode", "payment"},
      {"success_url", success_url},
      {"line_items[0][quantity]", "1"},
      {"line_items[0][price_data][currency]", "eur"},
      {"line_items[0][price_data][unit_amount]", cents},
      {"line_items[0][price_data][product_data][name]", name},
      {"metadata[invoice_number]", number},
  }};
  return {.method = "POST",
          .url = std::string(base) + "/v1/checkout/sessions",
          .headers = {bearer(api_key), {"Content-Type", "application/x-www-form-urlencoded"}},
          .body = net::form_encode(fields)};
}

std::optional<PaymentLink> read_mollie_answer(std::string_view body) {
  return read_answer(body, {"_links", "paymentLink", "href"});
}

std::optional<PaymentLink> read_stripe_answer(std::string_view body) {
  return read_answer(body, {"url"});
}

core::Result<PaymentLink> create_payment_link(storage::Pool& pool, const auth::SecretKey& key,
                                              std::string_view company_id,
                                              const invoicing::Invoice& document,
                                              const PaymentLinkOptions& options) {
  // This must come first: only a payable document is sure to have the number that is dereferenced
  // below.
  if (!invoicing::is_payable(document)) {
    return core::fail(DomainError::validation("error.payment.not_finalized"));
  }
  const auto& number = *document.number;
  auto totals = invoicing::invoice_totals(document);
  if (!totals) return core::fail(totals.error());
  auto paid = storage::payments_total(pool, company_id, document.id);
  if (!paid) return core::fail(paid.error());
  const auto open = invoicing::open_amount(totals->gross, *paid);
  if (!open) return core::fail(DomainError::internal("amount out of the decimal range"));
  // Stops a document that is paid in full or overpaid: 121.00 gross with 121.00 paid leaves zero,
  // and no provider is asked. Because this precedes the settings, a paid invoice reports
  // nothing_open even when no provider is set up.
  if (*open <= Decimal()) return core::fail(pay_error("nothing_open"));

  const auto provider = payment_provider_on(pool, company_id);
  if (!provider) return core::fail(pay_error("not_configured"));
  // This one flag picks key, base address, request builder and answer reader, so all four belong
  // to the same provider. A third provider would need more than a bool here.
  const bool mollie = *provider == PaymentProvider::Mollie;
  const auto api_key =
      auth::reveal_secret(mollie ? storage::get_setting(pool, company_id, "mollie_api_key")
                                 : storage::get_setting(pool, company_id, "stripe_api_key"),
                          key);
  if (core::is_blank(api_key)) return core::fail(pay_error("not_configured"));
  const auto base =
      without_trailing_slashes(mollie ? storage::get_setting(pool, company_id, "mollie_api_base")
                                      : storage::get_setting(pool, company_id, "stripe_api_base"));

  net::HttpRequest request;
  if (mollie) {
    request = mollie_request(base, api_key, number, *open);
  } else {
    auto return_url = storage::get_setting(pool, company_id, "payment_return_url");
    // Only Stripe's request carries a return page, so the setting is read in this branch alone.
    if (core::is_blank(return_url)) return_url = std::string(kDefaultReturnUrl);
    request = stripe_request(base, api_key, number, *open, return_url);
  }

  auto client = net::HttpClient::make(options.client);
  if (!client) client = net::HttpClient::make();
  if (!client) return core::fail(pay_error("failed"));
  const auto answer = client->send(request);
  // A failed exchange, a status outside 2xx and, below, an answer without an address all give the
  // same error; the provider's own message is not passed on.
  if (!answer || !answer->is_success()) return core::fail(pay_error("failed"));
  auto link = mollie ? read_mollie_answer(answer->body) : read_stripe_answer(answer->body);
  if (!link) return core::fail(pay_error("failed"));
  return std::move(*link);
}

}  // namespace brevano::payments
